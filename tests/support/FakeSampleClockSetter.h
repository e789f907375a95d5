#pragma once

#include "FailSwitch.h"
#include "FakeClockSetter.h"

#include <optional>
#include <string>
#include <vector>

namespace kr572::test {

// A clock setter that also takes the settings' choice and samples for chronyd, each written down.
class FakeSampleClockSetter : public FakeClockSetter {
public:
    enum class SampleOp { Send };

    void choose(const SyncChoice& choice) override { chosen.push_back(choice); }
    void sendSample(const std::string& timeString, const std::string& dateString,
                    std::optional<MonoTime> arrival) override
    {
        sampleFail.check(SampleOp::Send);
        samples.push_back("sample " + timeString + " " + dateString);
        lastSampleArrival = arrival;
    }

    FailSwitch<SampleOp> sampleFail;
    std::vector<SyncChoice> chosen;
    std::vector<std::string> samples;
    std::optional<MonoTime> lastSampleArrival;
};

} // namespace kr572::test
