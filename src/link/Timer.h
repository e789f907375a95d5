#pragma once

#include <chrono>
#include <functional>

namespace kr572 {

// A window-system timer: its tick comes on the event thread one interval after it was started or last ticked.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void stop() = 0;
    virtual void setInterval(std::chrono::milliseconds interval) = 0;
    virtual void start() = 0;

    void setOnTick(std::function<void()> handler) { onTick_ = std::move(handler); }

protected:
    void raiseTick()
    {
        if (onTick_)
            onTick_();
    }

private:
    std::function<void()> onTick_;
};

} // namespace kr572
