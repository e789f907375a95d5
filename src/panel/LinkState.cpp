#include "panel/LinkState.h"

#include "common/Failure.h"

namespace kr572 {

namespace {
const std::string Framing = "the clock's records are not 23 characters ending in a carriage return";
} // namespace

LinkState::LinkState(Timer& timer, StatusTip& tip, PanelControls& controls, Tray& tray)
    : timer_(timer), tip_(tip), controls_(controls), tray_(tray)
{
    timer_.setOnTick([this] { handleTick(); });
}

void LinkState::start()
{
    timer_.setInterval(Silence);
    timer_.start();
}

void LinkState::blockRead(bool valid)
{
    if (!valid) {
        refused_ = true;
        return;
    }
    refused_ = false;
    lastRecordAt_ = tip_.timeOfDay();
    timer_.stop();
    timer_.setInterval(Silence);
    timer_.start();
    if (!stale_)
        return;
    stale_ = false;
    tip_.succeeded(StatusTip::Kind::Link);
    // The display is a control like any other: a failure here must not stop the record being shown.
    try {
        controls_.setTimedisLinkState(true, {});
        tray_.setToolTipDetail({});
    } catch (const Failure&) {
    }
}

std::string LinkState::line() const
{
    std::string text = "No record from the clock since " + (lastRecordAt_.empty() ? "start-up" : lastRecordAt_);
    if (refused_)
        text += ": " + Framing;
    return text;
}

void LinkState::handleTick()
{
    // Ticks go on while the line stays silent, so that refused blocks arriving later still add their reason.
    const std::string text = line();
    if (stale_ && tip_.line(StatusTip::Kind::Link) == text)
        return;
    stale_ = true;
    tip_.note(StatusTip::Kind::Link, text);
    try {
        controls_.setTimedisLinkState(false, text);
        tray_.setToolTipDetail(text);
    } catch (const Failure&) {
    }
}

} // namespace kr572
