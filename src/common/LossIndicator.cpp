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

void LossIndicator::lost(Kind kind, const std::string& what, const std::string& why)
{
    lines_[kind] = what + " at " + now_() + ": " + why;
    publish();
}

void LossIndicator::succeeded(Kind kind)
{
    if (lines_.erase(kind) > 0)
        publish();
}

void LossIndicator::note(Kind kind, const std::string& text)
{
    auto& line = lines_[kind];
    if (line == text)
        return;
    line = text;
    publish();
}

std::string LossIndicator::toolTip() const
{
    std::string tip = base_;
    for (const auto& [kind, line] : lines_)
        tip += "\n" + line;
    return tip;
}

void LossIndicator::publish()
{
    if (sink_)
        sink_(toolTip());
}

} // namespace kr572
