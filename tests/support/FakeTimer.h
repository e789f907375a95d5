#pragma once

#include "link/Timer.h"

#include <chrono>

namespace kr572::test {

// A timer driven by advance(): no test waits for a real interval.
class FakeTimer : public Timer {
public:
    void stop() override
    {
        running = false;
        ++stops;
    }
    void setInterval(std::chrono::milliseconds value) override { interval = value; }
    void start() override
    {
        running = true;
        elapsed = std::chrono::milliseconds{0};
        ++starts;
    }

    // Lets time pass; ticks as often as whole intervals fit, each one interval after the last.
    int advance(std::chrono::milliseconds by)
    {
        int ticks = 0;
        while (running && interval.count() > 0 && elapsed + by >= interval) {
            by -= interval - elapsed;
            elapsed = std::chrono::milliseconds{0};
            ++ticks;
            raiseTick();
        }
        if (running)
            elapsed += by;
        return ticks;
    }

    bool running = false;
    std::chrono::milliseconds interval{0};
    std::chrono::milliseconds elapsed{0};
    int starts = 0;
    int stops = 0;
};

} // namespace kr572::test
