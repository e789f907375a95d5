#pragma once

#include <cstdint>

namespace kr572 {

// The key filter of TimeSet and DateSet: digits and backspace pass, escape clears the field and passes, every
// other character code becomes 0 (refused), the copy, cut and paste control codes among them.
struct KeyFilterResult {
    int16_t KeyAscii;
    bool clearField;
};

constexpr KeyFilterResult filterKey(int16_t KeyAscii)
{
    if ((KeyAscii >= '0' && KeyAscii <= '9') || KeyAscii == 8)
        return {KeyAscii, false};
    if (KeyAscii == 27)
        return {KeyAscii, true};
    return {0, false};
}

} // namespace kr572
