#include "settings/Conversions.h"

#include "common/Failure.h"

#include <algorithm>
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

// The text must be one number and nothing else.
double wholeNumberValue(std::string_view text, const char* what)
{
    const std::string_view t = trimmed(text);
    const auto number = leadingNumber(t);
    if (!number || number->length != t.size())
        throw Failure(quoted(text) + " is not " + what);
    return number->value;
}

// A number from_chars found out of a double's range: huge when its first significant digit stands at or above
// the units, 0 when it stands below them ("1e-400" is as near nothing as "0").
double beyondDouble(std::string_view number)
{
    const size_t exponentAt = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, exponentAt);
    const size_t point = std::min(digits.find('.'), digits.size());
    const size_t first = digits.find_first_of("123456789");
    if (first == std::string_view::npos)
        return 0.0;
    // Where the first significant digit stands: 0 for the units, 1 for the tens, -1 for the tenths.
    long long order = first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    if (exponentAt != std::string_view::npos) {
        std::string_view exponent = number.substr(exponentAt + 1);
        const bool below = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix(1);
        long long shift = 0;
        for (const char c : exponent)
            shift = std::min(shift * 10 + (c - '0'), 1'000'000'000LL);
        order += below ? -shift : shift;
    }
    return order >= 0 ? HUGE_VAL : 0.0;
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
        value = beyondDouble(std::string_view(first, size_t(last - first))); // still a number, only not a double's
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

std::string quoted(std::string_view text)
{
    constexpr size_t Shown = 40;
    std::string shown = "\"";
    for (const char c : text.substr(0, Shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            shown += c;
        } else {
            shown += static_cast<char>(0xC0 | (byte >> 6));
            shown += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return shown + (text.size() > Shown ? "...\"" : "\"");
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
