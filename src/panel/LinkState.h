#pragma once

#include "common/StatusTip.h"
#include "common/PanelControls.h"
#include "link/Timer.h"
#include "panel/Tray.h"

#include <chrono>
#include <string>

namespace kr572 {

// Whether the clock's records are coming, shown at a glance: after three seconds without a valid record the
// display dims and keeps its last record, and its tip, its accessible description and the tray's tip say since
// when; the next valid record restores them.
class LinkState {
public:
    static constexpr std::chrono::milliseconds Silence{3000};

    LinkState(Timer& timer, StatusTip& tip, PanelControls& controls, Tray& tray);

    // The silence is counted from start-up until the first record.
    void start();
    // Every record-sized block: a valid one is a record; refused ones say why none came.
    void blockRead(bool valid);

private:
    void handleTick();
    std::string line() const;

    Timer& timer_;
    StatusTip& tip_;
    PanelControls& controls_;
    Tray& tray_;
    std::string lastRecordAt_; // "HH:MM:SS", empty before the first record
    bool refused_ = false;     // blocks came since the last record, and none was a record
    bool stale_ = false;
};

} // namespace kr572
