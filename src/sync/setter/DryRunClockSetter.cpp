#include "sync/setter/DryRunClockSetter.h"

#include "sync/setter/ClockSetting.h"
#include "sync/setter/LocalTime.h"

namespace kr572 {

namespace {

std::string wouldSet(const ClockSetting& setting)
{
    timespec realtimeNow{};
    timespec monotonicNow{};
    readClocks(realtimeNow, monotonicNow);
    return "kr572: dry run: would set the clock to " + localText(instantAt(setting, monotonicNow)) + " local";
}

} // namespace

DryRunClockSetter::DryRunClockSetter(std::ostream& out) : out_(out)
{
}

void DryRunClockSetter::setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival)
{
    const ClockSetting setting = planTimeOfDay(timeString, arrival, offset_);
    out_ << wouldSet(setting) << " (time of day " << timeString << ")" << std::endl;
}

void DryRunClockSetter::setDate(const std::string& dateString)
{
    const ClockSetting setting = planDate(dateString, offset_);
    out_ << wouldSet(setting) << " (date " << dateString << ")" << std::endl;
}

} // namespace kr572
