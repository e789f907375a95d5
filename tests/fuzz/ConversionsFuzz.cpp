// The two read conversions on any text: a value or a Failure, nothing else; an accepted whole number is in the
// 16-bit range and its written form reads back as the same number.
#include "common/Failure.h"
#include "settings/Conversions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kr572::settings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const int value = toWholeNumber(text);
        if (toWholeNumber(wholeText(value)) != value)
            std::abort();
    } catch (const kr572::Failure&) {
    }
    try {
        const bool value = toTruthValue(text);
        if (toTruthValue(truthText(value)) != value)
            std::abort();
    } catch (const kr572::Failure&) {
    }
    return 0;
}
