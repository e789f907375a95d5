#pragma once

#include "sync/ClockSetter.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

namespace kr572 {

// Works out every setting as the helper would make it and only writes it down, one line each: for trying the
// panel on a PC whose clock must not move.
class DryRunClockSetter : public ClockSetter {
public:
    explicit DryRunClockSetter(std::ostream& out = std::cerr);

    void setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival) override;
    void setDate(const std::string& dateString) override;
    // Only the offset concerns a setter that steps.
    void choose(const SyncChoice& choice) override { offset_ = choice.offset; }

private:
    std::ostream& out_;
    std::chrono::nanoseconds offset_{0};
};

} // namespace kr572
