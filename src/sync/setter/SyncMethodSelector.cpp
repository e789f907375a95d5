#include "sync/setter/SyncMethodSelector.h"

#include "common/Failure.h"
#include "sync/setter/ClockSetting.h"
#include "sync/setter/LocalTime.h"

#include <cstdio>
#include <utility>

namespace kr572 {

SyncMethodSelector::SyncMethodSelector(std::unique_ptr<ClockSetter> step, std::ostream* dryRun)
    : step_(std::move(step)), dryRun_(dryRun)
{
}

void SyncMethodSelector::requireStep() const
{
    if (choice_.method == SyncMethod::Chrony)
        throw Failure("the PC clock is kept by chronyd, not stepped");
    if (choice_.method != SyncMethod::Step)
        throw Failure("no way of keeping the PC clock was chosen");
}

void SyncMethodSelector::setTimeOfDay(const std::string& timeString, std::optional<MonoTime> arrival)
{
    requireStep();
    step_->setTimeOfDay(timeString, arrival);
}

void SyncMethodSelector::setDate(const std::string& dateString)
{
    requireStep();
    step_->setDate(dateString);
}

void SyncMethodSelector::choose(const SyncChoice& choice)
{
    choice_ = choice;
    step_->choose(choice);
    sender_.reset();
    if (choice.method == SyncMethod::Chrony && dryRun_ == nullptr)
        sender_ = std::make_unique<chrony::ChronySampleSender>(choice.chronySocket);
}

void SyncMethodSelector::sendSample(const std::string& timeString, const std::string& dateString,
                                    std::optional<MonoTime> arrival)
{
    if (choice_.method != SyncMethod::Chrony)
        throw Failure("samples go to chronyd only when the method is chrony");
    const chrony::SockSample sample = chrony::makeSockSample(timeString, dateString, arrival, choice_.offset);
    if (sender_) {
        sender_->send(sample);
        return;
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "%+.6f", sample.offset);
    const timespec measured{sample.tv.tv_sec, long(sample.tv.tv_usec) * 1000};
    *dryRun_ << "kr572: dry run: would send chronyd at " << choice_.chronySocket << " the offset " << offset
             << " s at " << localText(measured) << " local (time " << timeString << ", date " << dateString << ")"
             << std::endl;
}

} // namespace kr572
