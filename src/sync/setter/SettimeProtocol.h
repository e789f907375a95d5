#pragma once

// The requests between the panel and kr572-settime: fixed-size records in native byte order over a local socket.
// Shared by the helper, so it holds nothing but the records and the check: no allocation, no exceptions.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kr572::settime {

inline constexpr uint32_t RequestMagic = 0x4b523554; // "KR5T"
inline constexpr uint32_t ReplyMagic = 0x4b523552;   // "KR5R"
inline constexpr uint16_t Version = 1;

// The realtime instants the helper will set: 2000-01-01 00:00:00 UTC up to, not including, 2100-01-01.
inline constexpr int64_t EarliestTarget = 946684800;
inline constexpr int64_t EndOfTargets = 4102444800;
// A request whose reference is older than this is refused: the panel sends at once, a late one is stale.
inline constexpr int64_t MaxReferenceAgeSeconds = 10;

// The realtime instant `target` was true at the monotonic instant `reference`; the helper sets the clock to
// target plus the monotonic time passed since reference.
struct Request {
    uint32_t magic;
    uint16_t version;
    uint16_t flags; // none defined: must be 0
    uint32_t sequence;
    int32_t targetNsec;
    int64_t targetSec;
    int64_t referenceSec;
    int32_t referenceNsec;
    uint32_t reserved; // must be 0
};
static_assert(sizeof(Request) == 40);
static_assert(offsetof(Request, targetSec) == 16 && offsetof(Request, reserved) == 36);

struct Reply {
    uint32_t magic;
    uint16_t version;
    uint16_t flags; // 0
    uint32_t sequence; // the request's
    int32_t status;    // 0 when the clock was set, else an errno value
    char message[48];  // NUL-terminated description of a refusal, empty on success
};
static_assert(sizeof(Reply) == 64);

struct Verdict {
    int status; // 0 or an errno value
    const char* message;
};

// Every field of the request against the monotonic clock's `monotonicNow`; when accepted, `target` is the
// instant to set at monotonicNow.
Verdict checkRequest(const Request& request, const timespec& monotonicNow, timespec& target);

// The description the panel shows when clock_settime fails with `error`.
const char* describeSetError(int error);

Reply makeReply(uint32_t sequence, const Verdict& verdict);

} // namespace kr572::settime
