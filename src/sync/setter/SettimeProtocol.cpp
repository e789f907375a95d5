#include "sync/setter/SettimeProtocol.h"

#include <cerrno>
#include <cstring>

namespace kr572::settime {

namespace {
constexpr int64_t NanosPerSecond = 1000000000;

bool isNanoseconds(int32_t nsec)
{
    return nsec >= 0 && nsec < NanosPerSecond;
}

bool isTarget(int64_t sec)
{
    return sec >= EarliestTarget && sec < EndOfTargets;
}
} // namespace

Verdict checkRequest(const Request& request, const timespec& monotonicNow, timespec& target)
{
    if (request.magic != RequestMagic)
        return {EINVAL, "malformed request"};
    if (request.version != Version)
        return {EINVAL, "unsupported request version"};
    if (request.flags != 0 || request.reserved != 0)
        return {EINVAL, "request has unknown fields set"};
    if (!isNanoseconds(request.targetNsec) || !isNanoseconds(request.referenceNsec))
        return {EINVAL, "nanoseconds out of range"};
    if (!isTarget(request.targetSec))
        return {ERANGE, "time outside the years 2000 to 2099"};
    // Seconds are compared first so that the nanosecond sums below cannot overflow.
    if (request.referenceSec < 0 || request.referenceSec > monotonicNow.tv_sec)
        return {EINVAL, "reference instant lies in the future"};
    if (monotonicNow.tv_sec - request.referenceSec > MaxReferenceAgeSeconds + 1)
        return {ETIMEDOUT, "request older than 10 seconds"};

    const int64_t now = int64_t(monotonicNow.tv_sec) * NanosPerSecond + monotonicNow.tv_nsec;
    const int64_t reference = request.referenceSec * NanosPerSecond + request.referenceNsec;
    const int64_t passed = now - reference;
    if (passed < 0)
        return {EINVAL, "reference instant lies in the future"};
    if (passed > MaxReferenceAgeSeconds * NanosPerSecond)
        return {ETIMEDOUT, "request older than 10 seconds"};

    const int64_t instant = request.targetSec * NanosPerSecond + request.targetNsec + passed;
    if (!isTarget(instant / NanosPerSecond))
        return {ERANGE, "time outside the years 2000 to 2099"};
    target.tv_sec = time_t(instant / NanosPerSecond);
    target.tv_nsec = long(instant % NanosPerSecond);
    return {0, ""};
}

const char* describeSetError(int error)
{
    switch (error) {
    case EPERM:
        return "no permission to set the clock";
    case EINVAL:
        return "the system refused the time";
    default:
        return "setting the clock failed";
    }
}

Reply makeReply(uint32_t sequence, const Verdict& verdict)
{
    Reply reply{};
    reply.magic = ReplyMagic;
    reply.version = Version;
    reply.sequence = sequence;
    reply.status = verdict.status;
    std::strncpy(reply.message, verdict.message, sizeof reply.message - 1);
    return reply;
}

} // namespace kr572::settime
