#pragma once

#include "sync/time/ClockSetting.h"

namespace kr572 {

// Steps the PC clock to a setting, or says why not: the privileged helper, or a dry run that writes it down.
class ClockStepper {
public:
    virtual ~ClockStepper() = default;
    // Throws Failure with a description when the setting is refused.
    virtual void step(const ClockSetting& setting) = 0;
};

} // namespace kr572
