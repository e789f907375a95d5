#pragma once

#include "common/PanelFields.h"

#include <optional>
#include <string>

namespace kr572 {

// Sets the PC's clock from the receiver's texts. Both throw Failure with a description and change nothing when
// the text is no valid time or date or when the change is refused.
class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    // timeString is HH:MM:SS (24-hour, local time), true at the monotonic instant `arrival`; the date is kept
    // (the day nearest the PC clock).
    virtual void setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival) = 0;
    // dateString is MM/DD/YYYY as the receiver built it (any separators); the time of day is kept.
    virtual void setDate(const std::string& dateString) = 0;
};

} // namespace kr572
