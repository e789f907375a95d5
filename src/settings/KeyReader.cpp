#include "settings/KeyReader.h"

#include "common/Failure.h"
#include "settings/Conversions.h"

#include <cmath>

namespace kr572::settings {

namespace {

// Beyond this a correction is no cable or on-time point but a wrong clock or zone.
constexpr double LargestOffsetMs = 10000;

int toCheckValue(const std::string& text)
{
    const int value = toWholeNumber(text);
    if (value < 0 || value > 2)
        throw Failure(std::to_string(value) + " is not a value of a check box (0, 1 or 2)");
    return value;
}

std::string toMethod(const std::string& text)
{
    const std::string_view name = trimmed(text);
    for (const char* method : {"step", "chrony"}) {
        if (sameLetters(name, method))
            return method;
    }
    throw Failure(quoted(text) + " is not a method (step or chrony)");
}

std::string toAbsolutePath(const std::string& text)
{
    if (text.empty() || text.front() != '/')
        throw Failure(quoted(text) + " is not an absolute path");
    return text;
}

std::chrono::nanoseconds toOffset(const std::string& text)
{
    const std::string_view number = trimmed(text);
    const auto leading = leadingNumber(number);
    if (!leading || leading->length != number.size() || !std::isfinite(leading->value) ||
        std::fabs(leading->value) > LargestOffsetMs)
        throw Failure(quoted(text) + " is not a correction from -10000 to 10000 milliseconds");
    return std::chrono::nanoseconds(std::llround(leading->value * 1e6));
}

Value byForm(Form form, const std::string& text)
{
    switch (form) {
    case Form::Whole:
        return int(toWholeNumber(text));
    case Form::Truth:
        return toTruthValue(text);
    case Form::Check:
        return toCheckValue(text);
    case Form::Text:
        return text;
    case Form::Method:
        return toMethod(text);
    case Form::Path:
        return toAbsolutePath(text);
    case Form::Offset:
        return toOffset(text);
    }
    throw Failure("no such form");
}

} // namespace

std::string describeSetting(const Key& key, const std::string& why)
{
    return std::string("The stored setting ") + key.name + " was not used: " + why;
}

Value convert(const Key& key, const std::string& text)
{
    try {
        return byForm(key.form, text);
    } catch (const Failure& failure) {
        throw Failure(describeSetting(key, failure.what()));
    }
}

Value readKey(SettingsStore& store, const Key& key)
{
    return convert(key, store.ReadSetting(Application, key.section, key.name, key.defaultText));
}

} // namespace kr572::settings
