// kr572-settime: sets CLOCK_REALTIME for the panel, which holds no right to. It reads fixed-size requests on
// standard input, answers each on standard output and ends at the end of its input. It reads no environment
// variable and no file, so nothing but the request steers what it sets.

#include "sync/setter/SettimeProtocol.h"

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <unistd.h>

namespace {

using kr572::settime::Reply;
using kr572::settime::Request;
using kr572::settime::Verdict;

size_t readFull(int fd, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

bool writeFull(int fd, const void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, static_cast<const char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

Reply serve(const Request& request)
{
    timespec now{};
    timespec target{};
    Verdict verdict{EIO, "the monotonic clock is unreadable"};
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
        verdict = kr572::settime::checkRequest(request, now, target);
    if (verdict.status == 0 && clock_settime(CLOCK_REALTIME, &target) != 0) {
        const int error = errno;
        verdict = Verdict{error, kr572::settime::describeSetError(error)};
    }
    return kr572::settime::makeReply(request.sequence, verdict);
}

} // namespace

int main()
{
    // Only the request channel stays open: descriptors the panel let slip are none of the helper's business.
    closefrom(3);
    for (;;) {
        Request request{};
        if (readFull(STDIN_FILENO, &request, sizeof request) != sizeof request)
            return 0;
        const Reply reply = serve(request);
        if (!writeFull(STDOUT_FILENO, &reply, sizeof reply))
            return 1;
    }
}
