#include "link/Watchdog.h"

#include "common/Failure.h"
#include "common/Trace.h"

namespace kr572 {

namespace {

// The tick and the recovery ignore failures of their own steps and go on with the next one.
template <typename Step>
void ignoringFailure(Step step)
{
    try {
        step();
    } catch (const Failure&) {
    }
}

} // namespace

Watchdog::Watchdog(SerialPort& port, Timer& timer, PanelFields& fields)
    : port_(port), timer_(timer), fields_(fields)
{
    timer_.setOnTick([this] { Timer2_Timer(); });
    timer_.setInterval(Interval);
    timer_.start();
}

void Watchdog::RestartWatchdog()
{
    timer_.stop();
    timer_.setInterval(Interval);
    timer_.start();
}

void Watchdog::Timer2_Timer()
{
    trace("watchdog-tick");
    bool open = true; // when the state cannot be learned, the close is attempted all the same
    ignoringFailure([&] { open = port_.portOpen(); });
    if (open)
        ignoringFailure([&] { port_.setPortOpen(false); });
    fields_.BootFlag = 0;
    ignoringFailure([&] { port_.setPortOpen(true); });
}

void Watchdog::RecoverLink()
{
    trace("recover");
    ignoringFailure([&] { port_.setPortOpen(false); });
    fields_.BootFlag = 0;
    ignoringFailure([&] { port_.setPortOpen(true); });
}

} // namespace kr572
