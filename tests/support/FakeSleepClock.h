#pragma once

#include "common/SleepClock.h"

namespace kr572::test {

class FakeSleepClock : public SleepClock {
public:
    std::chrono::nanoseconds asleep() override { return slept; }
    std::chrono::nanoseconds slept{0};
};

} // namespace kr572::test
