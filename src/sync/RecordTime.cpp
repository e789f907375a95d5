#include "sync/RecordTime.h"

#include "common/Failure.h"

namespace kr572 {

namespace {

// Not isdigit(): that one follows the locale.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool areDigits(const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

int numberAt(const std::string& text, size_t from, size_t count)
{
    int value = 0;
    for (size_t i = from; i < from + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

TimeOfDay parseTimeString(const std::string& timeString)
{
    const std::string refusal = "\"" + timeString + "\" is not a valid time of day (HH:MM:SS)";
    if (timeString.size() != 8 || timeString[2] != ':' || timeString[5] != ':')
        throw Failure(refusal);
    if (!areDigits(timeString, 0, 2) || !areDigits(timeString, 3, 2) || !areDigits(timeString, 6, 2))
        throw Failure(refusal);
    const TimeOfDay time{numberAt(timeString, 0, 2), numberAt(timeString, 3, 2), numberAt(timeString, 6, 2)};
    if (time.hour > 23 || time.minute > 59 || time.second > 59)
        throw Failure(refusal);
    return time;
}

CalendarDate parseDateString(const std::string& dateString)
{
    const std::string refusal = "\"" + dateString + "\" is not a valid date (MM/DD/YYYY)";
    if (dateString.size() != 10 || isDigit(dateString[2]) || isDigit(dateString[5]))
        throw Failure(refusal);
    if (!areDigits(dateString, 0, 2) || !areDigits(dateString, 3, 2) || !areDigits(dateString, 6, 4))
        throw Failure(refusal);
    const CalendarDate date{numberAt(dateString, 6, 4), numberAt(dateString, 0, 2), numberAt(dateString, 3, 2)};
    // The clock's year is 20 and two digits.
    if (date.year < 2000 || date.year > 2099)
        throw Failure(refusal);
    const std::chrono::year_month_day ymd{std::chrono::year{date.year}, std::chrono::month(unsigned(date.month)),
                                          std::chrono::day(unsigned(date.day))};
    if (!ymd.ok())
        throw Failure(refusal);
    return date;
}

bool isNoDate(const std::string& dateString)
{
    return dateString == std::string(6, ' ');
}

std::optional<RecordReading> readingOf(const std::string& timeString, const std::string& dateString)
{
    try {
        const TimeOfDay time = parseTimeString(timeString);
        const std::chrono::seconds ofDay =
            std::chrono::hours(time.hour) + std::chrono::minutes(time.minute) + std::chrono::seconds(time.second);
        if (isNoDate(dateString))
            return RecordReading{false, ofDay};
        const std::chrono::sys_days day = dayOf(parseDateString(dateString));
        return RecordReading{true, std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()) + ofDay};
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::chrono::sys_days dayOf(const CalendarDate& date)
{
    return std::chrono::year_month_day{std::chrono::year{date.year}, std::chrono::month(unsigned(date.month)),
                                       std::chrono::day(unsigned(date.day))};
}

CalendarDate dateOf(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd{day};
    return CalendarDate{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

} // namespace kr572
