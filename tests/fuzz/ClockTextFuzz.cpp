// The clock setter's text readers on any text: a value or a Failure; an accepted time or date is in range and
// is exactly the text it came from, so no other text is ever taken for a valid time.
#include "common/Failure.h"
#include "sync/time/LocalTime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int daysIn(int month, int year)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void check(bool condition, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "accepted a wrong text: '%s'\n", text.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const kr572::TimeOfDay t = kr572::parseTimeString(text);
        check(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59,
              text);
        char again[16];
        std::snprintf(again, sizeof again, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        check(text == again, text);
    } catch (const kr572::Failure&) {
    }
    try {
        const kr572::CalendarDate d = kr572::parseDateString(text);
        check(d.month >= 1 && d.month <= 12 && d.year >= 2000 && d.year <= 2099, text);
        check(d.day >= 1 && d.day <= daysIn(d.month, d.year), text);
        // Any one non-digit separates the fields (the clock's own form), a NUL byte too: compare as bytes.
        char fields[16];
        std::snprintf(fields, sizeof fields, "%02d%02d%04d", d.month, d.day, d.year);
        check(text.size() == 10, text);
        const std::string again = std::string(fields, 2) + text[2] + std::string(fields + 2, 2) + text[5] +
                                  std::string(fields + 4, 4);
        check(text == again && (text[2] < '0' || text[2] > '9') && (text[5] < '0' || text[5] > '9'), text);
    } catch (const kr572::Failure&) {
    }
    return 0;
}
