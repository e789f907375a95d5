#pragma once

#include <chrono>

namespace kr572 {

// How long the PC has been suspended since it booted (CLOCK_BOOTTIME less CLOCK_MONOTONIC): a jump means the
// monotonic stamps on either side of it are not comparable with the clock's records.
class SleepClock {
public:
    virtual ~SleepClock() = default;
    virtual std::chrono::nanoseconds asleep() = 0;
};

} // namespace kr572
