#pragma once

#include "common/PanelFields.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace kr572 {

// One setting of the PC clock: the realtime instant `target` was true at the monotonic instant `reference`, so
// the clock is set to target plus what has passed since reference.
struct ClockSetting {
    timespec target{};
    timespec reference{};
};

timespec toTimespec(MonoTime instant);
std::optional<timespec> toTimespec(std::optional<MonoTime> instant);
// target advanced by the monotonic time from reference to monotonicNow.
timespec instantAt(const ClockSetting& setting, const timespec& monotonicNow);

// The setting for a time of day: the record's whole second, plus `offset`, was true at `arrival` (at now when
// empty). now is the PC's realtime and monotonic clocks read together. Throws Failure for no valid time.
ClockSetting planTimeOfDay(const std::string& timeString, std::optional<timespec> arrival,
                           const timespec& realtimeNow, const timespec& monotonicNow,
                           std::chrono::nanoseconds offset = {});
// The setting for a date, the time of day kept: true at monotonicNow. The PC clock reads the record's time plus
// `offset` by now, so the date is the record's at now minus offset. Throws Failure for no valid date.
ClockSetting planDate(const std::string& dateString, const timespec& realtimeNow, const timespec& monotonicNow,
                      std::chrono::nanoseconds offset = {});

// The same against the PC's clocks now.
ClockSetting planTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival,
                           std::chrono::nanoseconds offset = {});
ClockSetting planDate(const std::string& dateString, std::chrono::nanoseconds offset = {});

// The realtime instant at the monotonic instant `instant`, from the two clocks read together.
timespec realtimeAt(const timespec& instant, const timespec& realtimeNow, const timespec& monotonicNow);
timespec shifted(const timespec& instant, std::chrono::nanoseconds by);

// The PC's realtime and monotonic clocks, read back to back.
void readClocks(timespec& realtimeNow, timespec& monotonicNow);

} // namespace kr572
