#include "sync/time/ClockSetting.h"

#include "common/Failure.h"
#include "sync/time/LocalTime.h"

#include <chrono>
#include <cmath>

namespace kr572 {

namespace {

constexpr long long NanosPerSecond = 1000000000;
constexpr long long NanosPerDay = 86400 * NanosPerSecond;

long long nanosOf(const timespec& instant)
{
    return static_cast<long long>(instant.tv_sec) * NanosPerSecond + instant.tv_nsec;
}

timespec timespecOf(long long nanos)
{
    long long sec = nanos / NanosPerSecond;
    long long nsec = nanos % NanosPerSecond;
    if (nsec < 0) {
        nsec += NanosPerSecond;
        --sec;
    }
    return timespec{time_t(sec), long(nsec)};
}

bool isMidnight(const TimeOfDay& time)
{
    return time.hour == 0 && time.minute == 0 && time.second == 0;
}

// The clock's dates run from 2000 to 2099; a PC outside them has no day a time of day could be put on.
void requireDateInRange(const timespec& pcThen)
{
    const CalendarDate date = localReadingOf(pcThen).date;
    if (date.year < 2000 || date.year > 2099)
        throw Failure("the PC clock's date (" + localText(pcThen).substr(0, 10) +
                      ") is out of range: only a record with a date can set it");
}

// The PC's reading at `pcThen` moved by whole local days to lie nearest `moment`, its time of day kept; empty
// when no day moves it nearer.
std::optional<timespec> dateMovedToward(const timespec& moment, const timespec& pcThen)
{
    const LocalReading reading = localReadingOf(pcThen);
    const long long estimate = std::llround(double(nanosOf(moment) - nanosOf(pcThen)) / double(NanosPerDay));
    std::optional<timespec> best;
    long long bestDays = 0;
    for (long long days : {estimate - 1, estimate, estimate + 1}) {
        timespec candidate = pcThen;
        if (days != 0) {
            try {
                candidate = instantOfDate(dateOf(dayOf(reading.date) + std::chrono::days{days}), pcThen);
            } catch (const Failure&) {
                continue; // that day skips the PC's time of day
            }
        }
        if (!best || std::llabs(nanosOf(candidate) - nanosOf(moment)) < std::llabs(nanosOf(*best) - nanosOf(moment))) {
            best = candidate;
            bestDays = days;
        }
    }
    if (!best)
        throw Failure("the PC clock's time of day does not exist on the record's date");
    if (bestDays == 0)
        return std::nullopt;
    return best;
}

} // namespace

timespec toTimespec(MonoTime instant)
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    return timespecOf(std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count());
}

timespec instantAt(const ClockSetting& setting, const timespec& monotonicNow)
{
    return timespecOf(nanosOf(setting.target) + nanosOf(monotonicNow) - nanosOf(setting.reference));
}

timespec realtimeAt(const timespec& instant, const timespec& realtimeNow, const timespec& monotonicNow)
{
    return timespecOf(nanosOf(realtimeNow) - (nanosOf(monotonicNow) - nanosOf(instant)));
}

timespec shifted(const timespec& instant, std::chrono::nanoseconds by)
{
    return timespecOf(nanosOf(instant) + by.count());
}

std::chrono::nanoseconds stepOf(const ClockSetting& setting, const timespec& realtimeNow,
                                const timespec& monotonicNow)
{
    return std::chrono::nanoseconds(nanosOf(instantAt(setting, monotonicNow)) - nanosOf(realtimeNow));
}

std::optional<ClockSetting> planRecord(const std::string& timeString, const std::string& dateString,
                                       const timespec& arrival, const timespec& realtimeNow,
                                       const timespec& monotonicNow, std::chrono::nanoseconds offset)
{
    // The whole record is read before anything is planned: a record that fails any check sets nothing.
    const TimeOfDay time = parseTimeString(timeString);
    const bool dated = !isNoDate(dateString);
    const std::optional<CalendarDate> date =
        dated ? std::optional<CalendarDate>(parseDateString(dateString)) : std::nullopt;
    // What the PC clock read when the record arrived chooses the day and the occurrence of a repeated hour.
    const timespec pcThen = realtimeAt(arrival, realtimeNow, monotonicNow);

    if (isMidnight(time)) {
        if (!date)
            return std::nullopt;
        const timespec moment = shifted(instantOfLocal(*date, time, pcThen), offset);
        const std::optional<timespec> moved = dateMovedToward(moment, pcThen);
        if (!moved)
            return std::nullopt;
        return ClockSetting{*moved, arrival};
    }
    if (date)
        return ClockSetting{shifted(instantOfLocal(*date, time, pcThen), offset), arrival};
    requireDateInRange(pcThen);
    return ClockSetting{shifted(instantOfTimeOfDay(time, pcThen), offset), arrival};
}

void readClocks(timespec& realtimeNow, timespec& monotonicNow)
{
    if (clock_gettime(CLOCK_MONOTONIC, &monotonicNow) != 0 || clock_gettime(CLOCK_REALTIME, &realtimeNow) != 0)
        throw Failure("the PC clock cannot be read");
}

} // namespace kr572
