#pragma once

#include "common/Failure.h"
#include "common/PanelFields.h"

#include <chrono>
#include <optional>
#include <string>

namespace kr572 {

// How the PC clock follows the master clock, chosen once at start-up from the settings.
enum class SyncMethod {
    Step,   // the clock is stepped to each record's time
    Chrony, // each record's time goes to chronyd as a sample; chronyd disciplines the clock
    None,   // the stored method was refused: nothing is set or sent until the next start
};

struct SyncChoice {
    SyncMethod method = SyncMethod::Step;
    std::string chronySocket;
    // Added to every time taken from the master clock: its on-time point and the cable's or adapter's delay.
    std::chrono::nanoseconds offset{0};
};

// Sets the PC's clock from the receiver's texts. Both setters throw Failure with a description and change nothing
// when the text is no valid time or date or when the change is refused.
class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    // timeString is HH:MM:SS (24-hour, local time), true at the monotonic instant `arrival`; the date is kept
    // (the day nearest the PC clock).
    virtual void setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival) = 0;
    // dateString is MM/DD/YYYY as the receiver built it (any separators); the time of day is kept.
    virtual void setDate(const std::string& dateString) = 0;

    // The settings' choice, told once at start-up before any record. A setter that can only step keeps stepping
    // and has no offset.
    virtual void choose(const SyncChoice& choice) { (void)choice; }
    // One record's time and date (six spaces: the day nearest the PC clock), true at `arrival`, for chronyd.
    // Throws Failure with a description when the sample does not reach it; nothing else is disturbed.
    virtual void sendSample(const std::string& timeString, const std::string& dateString,
                            std::optional<MonoTime> arrival)
    {
        (void)timeString;
        (void)dateString;
        (void)arrival;
        throw Failure("this clock setter cannot send samples");
    }
};

} // namespace kr572
