#pragma once

#include "FailSwitch.h"
#include "sync/ClockSetter.h"

#include <string>
#include <vector>

namespace kr572::test {

class FakeClockSetter : public ClockSetter {
public:
    enum class Op { Time, Date };

    void setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival) override
    {
        fail.check(Op::Time);
        calls.push_back("time " + timeString);
        lastArrival = arrival;
    }
    void setDate(const std::string& dateString) override
    {
        fail.check(Op::Date);
        calls.push_back("date " + dateString);
    }

    FailSwitch<Op> fail;
    std::vector<std::string> calls;
    std::optional<MonoTime> lastArrival;
};

} // namespace kr572::test
