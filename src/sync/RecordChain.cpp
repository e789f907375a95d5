#include "sync/RecordChain.h"

namespace kr572 {

namespace {
constexpr std::chrono::seconds Day{86400};
} // namespace

bool RecordChain::confirm(const std::string& timeString, const std::string& dateString,
                          std::optional<MonoTime> arrival, std::chrono::nanoseconds asleep)
{
    const std::optional<Link> before = last_;
    last_.reset();
    const std::optional<RecordReading> reading = readingOf(timeString, dateString);
    if (!reading || !arrival)
        return false;
    last_ = Link{*reading, *arrival, asleep};
    if (!before || before->reading.dated != reading->dated)
        return false;
    if (asleep - before->asleep > SleepJump)
        return false;
    std::chrono::seconds step = reading->nominal - before->reading.nominal;
    if (!reading->dated)
        step = ((step % Day) + Day) % Day;
    if (step != std::chrono::seconds(1))
        return false;
    const auto apart = *arrival - before->arrival;
    return apart >= Spacing - Tolerance && apart <= Spacing + Tolerance;
}

} // namespace kr572
