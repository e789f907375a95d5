#pragma once

#include "common/PanelFields.h"
#include "sync/RecordTime.h"

#include <chrono>
#include <optional>
#include <string>

namespace kr572 {

// A line without parity lets a corrupted digit through the record test; two records in step with each other
// do not lie alike. A record is confirmed by its predecessor, the previous valid record of the same opening of
// the port, when both are dated or both undated, it reads exactly one second later (a day wraps when undated),
// and it arrived 1 s +- 0.5 s after it.
class RecordChain {
public:
    static constexpr std::chrono::milliseconds Spacing{1000};
    static constexpr std::chrono::milliseconds Tolerance{500};
    // More sleep than this between two records is a suspend and resume.
    static constexpr std::chrono::milliseconds SleepJump{10};

    // Whether this record is confirmed. It becomes the next one's predecessor, unless its arrival is unknown or
    // its texts name no time: such a record confirms nothing.
    bool confirm(const std::string& timeString, const std::string& dateString, std::optional<MonoTime> arrival,
                 std::chrono::nanoseconds asleep);
    // The port was closed or opened, or the clock was told to move: the next record starts a new chain.
    void forget() { last_.reset(); }

private:
    struct Link {
        RecordReading reading;
        MonoTime arrival;
        std::chrono::nanoseconds asleep;
    };
    std::optional<Link> last_;
};

} // namespace kr572
