#pragma once

// The time and date texts of the clock's records, read strictly and free of the locale: the rules that decide
// whether a record names an instant at all, before anything is set from it.

#include <chrono>
#include <optional>
#include <string>

namespace kr572 {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Exactly HH:MM:SS, 24-hour. Throws Failure naming the text.
TimeOfDay parseTimeString(const std::string& timeString);
// Exactly MM/DD/YYYY, month first as the clock sends it whatever the user's regional order; each separator is
// one non-digit character; a year of the clock's century. Throws Failure naming the text.
CalendarDate parseDateString(const std::string& dateString);

// The receiver's DateString of a record without a date: six spaces.
bool isNoDate(const std::string& dateString);

// What a record reads, as nominal seconds blind to zones and daylight saving: the days since 1970 times 86400
// plus the time of day when it has a date, the time of day alone when it has none. Empty when a text is invalid.
struct RecordReading {
    bool dated = false;
    std::chrono::seconds nominal{0};
};
std::optional<RecordReading> readingOf(const std::string& timeString, const std::string& dateString);

std::chrono::sys_days dayOf(const CalendarDate& date);
CalendarDate dateOf(std::chrono::sys_days day);

} // namespace kr572
