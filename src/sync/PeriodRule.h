#pragma once

#include <cstdint>
#include <string_view>

namespace kr572 {

// The update period a text names: the number it begins with, absolute, rounded half to even; 0 when it does not
// begin with a number, and 32767 when the number is larger (9e9, or a long stored text).
int16_t PeriodFromText(std::string_view text);

} // namespace kr572
