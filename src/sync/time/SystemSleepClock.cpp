#include "sync/time/SystemSleepClock.h"

#include <ctime>

namespace kr572 {

namespace {
std::chrono::nanoseconds read(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
} // namespace

std::chrono::nanoseconds SystemSleepClock::asleep()
{
    const std::chrono::nanoseconds monotonic = read(CLOCK_MONOTONIC);
    return read(CLOCK_BOOTTIME) - monotonic;
}

} // namespace kr572
