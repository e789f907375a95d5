#pragma once

#include "common/SleepClock.h"

namespace kr572 {

// CLOCK_BOOTTIME less CLOCK_MONOTONIC: the two part only while the PC is suspended.
class SystemSleepClock : public SleepClock {
public:
    std::chrono::nanoseconds asleep() override;
};

} // namespace kr572
