#pragma once

#include "FakeAlerts.h"
#include "FakeClockSetter.h"
#include "FakeSampleClockSetter.h"
#include "FakePanelControls.h"
#include "FakeSerialPort.h"
#include "FakeSettingsStore.h"
#include "FakeTimer.h"
#include "FakeTray.h"
#include "panel/P572s32.h"

#include <string>

namespace kr572::test {

// The whole panel logic on fakes: what the program is, minus the platform.
template <typename Clock>
struct BasicPanelHarness {
    FakeSerialPort port;
    FakeTimer timer;
    FakeSettingsStore store;
    Clock clock;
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
    // Characters on the line, delivered as the real layer delivers them.
    void arrive(const std::string& chars)
    {
        port.receive(chars);
        port.pump();
    }
};

using PanelHarness = BasicPanelHarness<FakeClockSetter>;
// With the clock setter that also takes samples for chronyd.
using SamplingPanelHarness = BasicPanelHarness<FakeSampleClockSetter>;

} // namespace kr572::test
