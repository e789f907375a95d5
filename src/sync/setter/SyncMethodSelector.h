#pragma once

#include "sync/ClockSetter.h"
#include "sync/chrony/ChronySampleSender.h"

#include <memory>
#include <ostream>

namespace kr572 {

// The clock setter the panel runs on: the settings choose at start-up between stepping the clock through `step`
// and feeding chronyd. Under chrony nothing steps the clock, so the helper is never started.
class SyncMethodSelector : public ClockSetter {
public:
    // dryRun: where samples are written down instead of sent, for a PC whose clock must not move.
    explicit SyncMethodSelector(std::unique_ptr<ClockSetter> step, std::ostream* dryRun = nullptr);

    void setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival) override;
    void setDate(const std::string& dateString) override;
    void choose(const SyncChoice& choice) override;
    void sendSample(const std::string& timeString, const std::string& dateString,
                    std::optional<MonoTime> arrival) override;

private:
    void requireStep() const;

    std::unique_ptr<ClockSetter> step_;
    std::ostream* dryRun_;
    SyncChoice choice_;
    std::unique_ptr<chrony::ChronySampleSender> sender_;
};

} // namespace kr572
