#include "SimClock.h"

namespace kr572::sim {

namespace {
Nanos floorDiv(Nanos value, Nanos divisor)
{
    const Nanos quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}
} // namespace

SimClock::SimClock(int rate, Nanos offset) : rate_(rate), offset_(offset) {}

Nanos SimClock::nextTickAfter(Nanos real) const
{
    const Nanos simulated = real + offset_;
    const Nanos secondStart = floorDiv(simulated, NanosPerSecond) * NanosPerSecond;
    // Tick j of a second lies at j/rate of it; the last one, j == rate, is the next second's first.
    for (int j = 1; j < rate_; ++j) {
        const Nanos tick = secondStart + j * NanosPerSecond / rate_;
        if (tick > simulated)
            return tick - offset_;
    }
    return secondStart + NanosPerSecond - offset_;
}

std::time_t SimClock::secondOf(Nanos tickReal) const
{
    return static_cast<std::time_t>(floorDiv(tickReal + offset_, NanosPerSecond));
}

Nanos adjustmentOf(std::string_view command)
{
    constexpr Nanos TenMilliseconds = 10'000'000;
    constexpr Nanos OneHour = 3600 * NanosPerSecond;
    if (command == "2A")
        return TenMilliseconds;
    if (command == "1A")
        return -TenMilliseconds;
    if (command == "2H")
        return OneHour;
    if (command == "1H")
        return -OneHour;
    return 0;
}

} // namespace kr572::sim
