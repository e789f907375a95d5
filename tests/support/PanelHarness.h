#pragma once

#include "FakeAlerts.h"
#include "FakeClockSetter.h"
#include "FakePanelControls.h"
#include "FakeSerialPort.h"
#include "FakeSettingsStore.h"
#include "FakeTimer.h"
#include "FakeTray.h"
#include "panel/P572s32.h"

#include <string>

namespace kr572::test {

// The whole panel logic on fakes: what the program is, minus the platform.
struct PanelHarness {
    FakeSerialPort port;
    FakeTimer timer;
    FakeSettingsStore store;
    FakeClockSetter clock;
    FakeAlerts alerts;
    FakePanelControls controls;
    FakeTray tray;
    std::string now = "14:03:22";
    P572s32 panel{P572s32::Platform{port, timer, store, clock, alerts, controls, tray, [this] { return now; }}};

    PanelFields& fields() { return panel.fields(); }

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

} // namespace kr572::test
