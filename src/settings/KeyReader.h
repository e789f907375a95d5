#pragma once

#include "settings/Keys.h"
#include "settings/SettingsStore.h"

#include <chrono>
#include <string>
#include <variant>

namespace kr572::settings {

// A stored value through its key's form: a number (Whole, Check), a truth value (Truth), a text (Text, Path, and
// Method as "step" or "chrony"), or a duration (Offset).
using Value = std::variant<int, bool, std::string, std::chrono::nanoseconds>;

// The key's stored text (or its default) read through its form. Throws Failure naming the key and saying why the
// text was not used.
Value readKey(SettingsStore& store, const Key& key);
// The same on a text already read.
Value convert(const Key& key, const std::string& text);

// "The stored setting <key> was not used: <why>"
std::string describeSetting(const Key& key, const std::string& why);

} // namespace kr572::settings
