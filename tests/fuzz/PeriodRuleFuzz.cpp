// The period rule on any text: never a crash, always 0 to 32767, and a plain count of up to four digits reads as
// itself.
#include "sync/PeriodRule.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int period = kr572::PeriodFromText(text);
    if (period < 0 || period > 32767)
        std::abort();
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const bool plain = digits > 0 && digits <= 4 &&
                       (digits == text.size() || (text[digits] != '.' && text[digits] != 'e' && text[digits] != 'E'));
    if (plain) {
        int value = 0;
        for (size_t k = 0; k < digits; ++k)
            value = value * 10 + (text[k] - '0');
        if (value != period) {
            std::fprintf(stderr, "'%.*s' gave %d\n", static_cast<int>(size), text.data(), period);
            std::abort();
        }
    }
    return 0;
}
