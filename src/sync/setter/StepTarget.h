#pragma once

#include "sync/SyncTarget.h"
#include "sync/TimeServiceProbe.h"
#include "sync/setter/ClockStepper.h"

#include <memory>

namespace kr572 {

// Steps the PC clock to each record's moment, date and time of day as one instant in one setting.
class StepTarget : public SyncTarget {
public:
    StepTarget(std::unique_ptr<ClockStepper> stepper, std::chrono::nanoseconds offset,
               TimeServiceProbe* probe = nullptr);

    SyncOutcome apply(const RecordMoment& moment) override;
    Wording wording() const override { return {"PC clock last set", "PC clock not set"}; }
    std::optional<std::string> rival() override;

private:
    std::unique_ptr<ClockStepper> stepper_;
    std::chrono::nanoseconds offset_;
    TimeServiceProbe* probe_; // the program's, outliving this target
};

} // namespace kr572
