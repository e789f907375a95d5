#include "sync/setter/ClockSetting.h"

#include "common/Failure.h"
#include "sync/setter/LocalTime.h"

#include <chrono>

namespace kr572 {

namespace {

constexpr long long NanosPerSecond = 1000000000;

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

} // namespace

timespec toTimespec(MonoTime instant)
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    return timespecOf(std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count());
}

std::optional<timespec> toTimespec(std::optional<MonoTime> instant)
{
    if (!instant)
        return std::nullopt;
    return toTimespec(*instant);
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

ClockSetting planTimeOfDay(const std::string& timeString, std::optional<timespec> arrival,
                           const timespec& realtimeNow, const timespec& monotonicNow, std::chrono::nanoseconds offset)
{
    const TimeOfDay time = parseTimeString(timeString);
    const timespec reference = arrival.value_or(monotonicNow);
    // The day is chosen against what the PC clock read when the record arrived.
    const timespec realtimeThen = realtimeAt(reference, realtimeNow, monotonicNow);
    return ClockSetting{shifted(instantOfTimeOfDay(time, realtimeThen), offset), reference};
}

ClockSetting planDate(const std::string& dateString, const timespec& realtimeNow, const timespec& monotonicNow,
                      std::chrono::nanoseconds offset)
{
    // Near midnight the offset can carry the true time into the record's next day.
    const timespec recordNow = shifted(realtimeNow, -offset);
    return ClockSetting{shifted(instantOfDate(parseDateString(dateString), recordNow), offset), monotonicNow};
}

void readClocks(timespec& realtimeNow, timespec& monotonicNow)
{
    if (clock_gettime(CLOCK_MONOTONIC, &monotonicNow) != 0 || clock_gettime(CLOCK_REALTIME, &realtimeNow) != 0)
        throw Failure("the PC clock cannot be read");
}

ClockSetting planTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival,
                           std::chrono::nanoseconds offset)
{
    timespec realtimeNow{};
    timespec monotonicNow{};
    readClocks(realtimeNow, monotonicNow);
    return planTimeOfDay(timeString, toTimespec(arrival), realtimeNow, monotonicNow, offset);
}

ClockSetting planDate(const std::string& dateString, std::chrono::nanoseconds offset)
{
    timespec realtimeNow{};
    timespec monotonicNow{};
    readClocks(realtimeNow, monotonicNow);
    return planDate(dateString, realtimeNow, monotonicNow, offset);
}

} // namespace kr572
