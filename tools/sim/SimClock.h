#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

namespace kr572::sim {

// Nanoseconds since the epoch on CLOCK_REALTIME.
using Nanos = std::int64_t;
inline constexpr Nanos NanosPerSecond = 1'000'000'000;

// The simulated clock: the PC clock plus an offset. It ticks `rate` times in each of its own seconds, and a
// record goes out on every tick naming the whole second the tick falls in.
class SimClock {
public:
    explicit SimClock(int rate = 1, Nanos offset = 0);

    Nanos offset() const { return offset_; }
    void adjust(Nanos delta) { offset_ += delta; }

    // The PC instant of the first tick strictly after the PC instant `real`.
    Nanos nextTickAfter(Nanos real) const;
    // The simulated second (since the epoch) that a tick at the PC instant `tickReal` names.
    std::time_t secondOf(Nanos tickReal) const;

private:
    int rate_;
    Nanos offset_;
};

// What a command does to the clock: "2A" +10 ms, "1A" -10 ms, "2H" +1 h, "1H" -1 h; anything else nothing.
Nanos adjustmentOf(std::string_view command);

} // namespace kr572::sim
