#include "settings/Conversions.h"

#include "common/Failure.h"

#include <charconv>
#include <cmath>
#include <strings.h>

namespace kr572::settings {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string quoted(std::string_view text)
{
    constexpr size_t Shown = 40;
    std::string shown(text.substr(0, Shown));
    return "\"" + shown + (text.size() > Shown ? "...\"" : "\"");
}

// The text must be one number and nothing else.
double wholeNumberValue(std::string_view text, const char* what)
{
    const std::string_view t = trimmed(text);
    const auto number = leadingNumber(t);
    if (!number || number->length != t.size())
        throw Failure(quoted(text) + " is not " + what);
    return number->value;
}

} // namespace

std::optional<LeadingNumber> leadingNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t mantissa = i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    // from_chars takes no leading '+' and never looks at the locale's decimal point.
    double value = 0;
    const char* first = text.data() + mantissa;
    const char* last = text.data() + end;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = HUGE_VAL; // an exponent too large for a double still names a huge number
    else if (result.ec != std::errc() || result.ptr != last)
        return std::nullopt;
    return LeadingNumber{negative ? -value : value, end};
}

int16_t toWholeNumber(std::string_view text)
{
    const double rounded = std::nearbyint(wholeNumberValue(text, "a whole number")); // ties to even
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        throw Failure(quoted(text) + " is outside the range -32768 to 32767");
    return static_cast<int16_t>(rounded);
}

bool toTruthValue(std::string_view text)
{
    const std::string_view t = trimmed(text);
    if (sameLetters(t, "true"))
        return true;
    if (sameLetters(t, "false"))
        return false;
    return wholeNumberValue(text, "True, False or a number") != 0.0;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool sameLetters(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string truthText(bool value)
{
    return value ? "True" : "False";
}

std::string wholeText(int value)
{
    return std::to_string(value);
}

} // namespace kr572::settings
