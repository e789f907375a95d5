#include "sync/PeriodRule.h"

#include "settings/Conversions.h"

#include <cmath>

namespace kr572 {

int16_t PeriodFromText(std::string_view text)
{
    const auto number = settings::leadingNumber(text);
    if (!number)
        return 0;
    const double rounded = std::nearbyint(std::fabs(number->value)); // ties to even: 2.5 -> 2, 3.5 -> 4
    if (!(rounded <= 32767.0))
        return 32767;
    return static_cast<int16_t>(rounded);
}

} // namespace kr572
