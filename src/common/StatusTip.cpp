#include "common/StatusTip.h"

#include <utility>

namespace kr572 {

StatusTip::StatusTip(std::string baseToolTip, TimeOfDay now)
    : base_(std::move(baseToolTip)), now_(std::move(now))
{
}

void StatusTip::setSink(Sink sink)
{
    sink_ = std::move(sink);
    publish();
}

void StatusTip::lost(Kind kind, const std::string& what, const std::string& why, const std::string& subject)
{
    lines_[{kind, subject}] = what + " at " + now_() + ": " + why;
    publish();
}

void StatusTip::succeeded(Kind kind, const std::string& subject)
{
    if (lines_.erase({kind, subject}) > 0)
        publish();
}

void StatusTip::note(Kind kind, const std::string& text)
{
    auto& line = lines_[{kind, std::string()}];
    if (line == text)
        return;
    line = text;
    publish();
}

std::string StatusTip::line(Kind kind, const std::string& subject) const
{
    const auto found = lines_.find({kind, subject});
    return found == lines_.end() ? std::string() : found->second;
}

std::string StatusTip::toolTip() const
{
    std::string tip = base_;
    for (const auto& [kindAndSubject, line] : lines_)
        tip += "\n" + line;
    return tip;
}

void StatusTip::publish()
{
    if (sink_)
        sink_(toolTip());
}

} // namespace kr572
