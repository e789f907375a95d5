#include "common/LossIndicator.h"

#include <utility>

namespace kr572 {

LossIndicator::LossIndicator(std::string baseToolTip, TimeOfDay now)
    : base_(std::move(baseToolTip)), now_(std::move(now))
{
}

void LossIndicator::setSink(Sink sink)
{
    sink_ = std::move(sink);
    publish();
}

void LossIndicator::lost(Kind kind, const std::string& what, const std::string& why, const std::string& subject)
{
    lines_[{kind, subject}] = what + " at " + now_() + ": " + why;
    publish();
}

void LossIndicator::succeeded(Kind kind, const std::string& subject)
{
    if (lines_.erase({kind, subject}) > 0)
        publish();
}

void LossIndicator::note(Kind kind, const std::string& text)
{
    auto& line = lines_[{kind, std::string()}];
    if (line == text)
        return;
    line = text;
    publish();
}

std::string LossIndicator::line(Kind kind, const std::string& subject) const
{
    const auto found = lines_.find({kind, subject});
    return found == lines_.end() ? std::string() : found->second;
}

std::string LossIndicator::toolTip() const
{
    std::string tip = base_;
    for (const auto& [kindAndSubject, line] : lines_)
        tip += "\n" + line;
    return tip;
}

void LossIndicator::publish()
{
    if (sink_)
        sink_(toolTip());
}

} // namespace kr572
