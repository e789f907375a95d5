#pragma once

#include "common/PanelFields.h"
#include "link/SerialPort.h"
#include "link/Timer.h"

#include <chrono>

namespace kr572 {

// Timer2 and the link recovery: reopen a silent or failing line, silently, and send the receiver hunting.
class Watchdog {
public:
    static constexpr std::chrono::milliseconds Interval{15000};

    // Timer2 runs from here on: the first tick comes one interval after the panel's creation.
    Watchdog(SerialPort& port, Timer& timer, PanelFields& fields);

    void RestartWatchdog();
    void Timer2_Timer();
    void RecoverLink();

private:
    SerialPort& port_;
    Timer& timer_;
    PanelFields& fields_;
};

} // namespace kr572
