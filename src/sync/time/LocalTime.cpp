#include "sync/time/LocalTime.h"

#include "common/Failure.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kr572 {

namespace {

constexpr long long NanosPerSecond = 1000000000;

// The local reading as a count of nominal seconds: days times 86400 plus the time of day, blind to offsets.
long long nominalSeconds(const CalendarDate& date, const TimeOfDay& time)
{
    return static_cast<long long>(dayOf(date).time_since_epoch().count()) * 86400 + time.hour * 3600LL +
           time.minute * 60LL + time.second;
}

std::tm localReading(time_t instant)
{
    std::tm tm{};
    if (localtime_r(&instant, &tm) == nullptr)
        throw Failure("the PC clock's time cannot be read as local time");
    return tm;
}

bool readsAs(const std::tm& tm, const CalendarDate& date, const TimeOfDay& time)
{
    return tm.tm_year + 1900 == date.year && tm.tm_mon + 1 == date.month && tm.tm_mday == date.day &&
           tm.tm_hour == time.hour && tm.tm_min == time.minute && tm.tm_sec == time.second;
}

struct Occurrence {
    time_t instant;
    long utcOffset;
};

// Every instant at which local time reads date and time: none when a daylight-saving change skips the reading,
// two when one repeats it, earlier first.
std::vector<Occurrence> occurrences(const CalendarDate& date, const TimeOfDay& time)
{
    std::vector<Occurrence> found;
    for (int isDst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = date.year - 1900;
        tm.tm_mon = date.month - 1;
        tm.tm_mday = date.day;
        tm.tm_hour = time.hour;
        tm.tm_min = time.minute;
        tm.tm_sec = time.second;
        tm.tm_isdst = isDst;
        const time_t instant = mktime(&tm);
        if (instant == time_t(-1))
            continue;
        // mktime moves a reading that does not exist under the asked offset; only a faithful round trip counts.
        const std::tm back = localReading(instant);
        if (!readsAs(back, date, time))
            continue;
        if (!found.empty() && found.front().instant == instant)
            continue;
        found.push_back(Occurrence{instant, back.tm_gmtoff});
    }
    if (found.size() == 2 && found[1].instant < found[0].instant)
        std::swap(found[0], found[1]);
    return found;
}

long long distance(time_t instant, const timespec& now)
{
    return std::llabs((static_cast<long long>(instant) - now.tv_sec) * NanosPerSecond - now.tv_nsec);
}

std::string twoDigits(int value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

std::string dateText(const CalendarDate& date)
{
    return std::to_string(date.year) + "-" + twoDigits(date.month) + "-" + twoDigits(date.day);
}

std::string timeText(const TimeOfDay& time)
{
    return twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":" + twoDigits(time.second);
}

CalendarDate dateOf(const std::tm& tm)
{
    return CalendarDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

TimeOfDay timeOf(const std::tm& tm)
{
    return TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace

timespec instantOfTimeOfDay(const TimeOfDay& time, const timespec& now)
{
    tzset();
    const std::tm nowTm = localReading(now.tv_sec);
    const CalendarDate today = dateOf(nowTm);
    const long long nowNominal = nominalSeconds(today, timeOf(nowTm));

    // The day is chosen on the local readings, so that a daylight-saving hour cannot pull it to another day.
    CalendarDate day = today;
    long long best = -1;
    for (int offset : {0, -1, 1}) {
        const CalendarDate candidate = dateOf(dayOf(today) + std::chrono::days{offset});
        const long long apart =
            std::llabs((nominalSeconds(candidate, time) - nowNominal) * NanosPerSecond - now.tv_nsec);
        if (best < 0 || apart < best) {
            best = apart;
            day = candidate;
        }
    }

    return instantOfLocal(day, time, now);
}

timespec instantOfDate(const CalendarDate& date, const timespec& now)
{
    tzset();
    const std::tm nowTm = localReading(now.tv_sec);
    const TimeOfDay time = timeOf(nowTm);
    const std::vector<Occurrence> found = occurrences(date, time);
    if (found.empty())
        throw Failure("the local time " + timeText(time) + " does not exist on " + dateText(date) +
                      ": a daylight-saving change skips it");
    // Of a repeated reading, the one under the offset in force now keeps the clock's reading unchanged.
    time_t instant = found.front().instant;
    for (const Occurrence& occurrence : found) {
        if (occurrence.utcOffset == nowTm.tm_gmtoff) {
            instant = occurrence.instant;
            break;
        }
    }
    return timespec{instant, now.tv_nsec};
}

timespec instantOfLocal(const CalendarDate& date, const TimeOfDay& time, const timespec& near)
{
    tzset();
    const std::vector<Occurrence> found = occurrences(date, time);
    if (found.empty())
        throw Failure("the local time " + timeText(time) + " does not exist on " + dateText(date) +
                      ": a daylight-saving change skips it");
    time_t instant = found.front().instant;
    if (found.size() == 2 && distance(found[1].instant, near) < distance(instant, near))
        instant = found[1].instant;
    return timespec{instant, 0};
}

LocalReading localReadingOf(const timespec& instant)
{
    tzset();
    const std::tm tm = localReading(instant.tv_sec);
    return LocalReading{dateOf(tm), timeOf(tm)};
}

std::string localText(const timespec& instant)
{
    tzset();
    const std::tm tm = localReading(instant.tv_sec);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, instant.tv_nsec / 1000000);
    return text;
}

} // namespace kr572
