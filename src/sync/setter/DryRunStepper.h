#pragma once

#include "sync/setter/ClockStepper.h"

#include <ostream>

namespace kr572 {

// Writes each setting down, one line each, as the helper would make it: for trying the panel on a PC whose
// clock must not move.
class DryRunStepper : public ClockStepper {
public:
    explicit DryRunStepper(std::ostream& out);
    void step(const ClockSetting& setting) override;

private:
    std::ostream& out_;
};

} // namespace kr572
