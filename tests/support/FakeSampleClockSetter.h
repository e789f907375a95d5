#pragma once

#include "FailSwitch.h"
#include "FakeClockSetter.h"
#include "FakeAlerts.h"
#include "FakePanelControls.h"
#include "FakeSerialPort.h"
#include "FakeSettingsStore.h"
#include "FakeTimer.h"
#include "FakeTray.h"
#include "panel/P572s32.h"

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

// PanelHarness with the sampling clock setter, and the store's "Sync" section at hand.
struct SamplingPanelHarness {
    FakeSerialPort port;
    FakeTimer timer;
    FakeSettingsStore store;
    FakeSampleClockSetter clock;
    FakeAlerts alerts;
    FakePanelControls controls;
    FakeTray tray;
    std::string now = "14:03:22";
    P572s32 panel{P572s32::Platform{port, timer, store, clock, alerts, controls, tray, [this] { return now; }}};

    PanelFields& fields() { return panel.fields(); }
    void putSync(const std::string& key, const std::string& text) { store.values[{"572set32", "Sync", key}] = text; }

    static std::string record(const std::string& date8, const std::string& time8)
    {
        return date8 + "  0000" + time8 + "\r";
    }
    void arrive(const std::string& chars)
    {
        port.receive(chars);
        port.pump();
    }
};

} // namespace kr572::test
