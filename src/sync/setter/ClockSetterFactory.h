#pragma once

#include "sync/ClockSetter.h"

#include <memory>
#include <string>

namespace kr572 {

// The dry run when KR572_CLOCK is "dry-run", else the helper at helperPath.
std::unique_ptr<ClockSetter> makeClockSetter(const std::string& helperPath);

// The panel's clock setter: the settings choose at start-up between stepping through makeClockSetter's setter
// and feeding chronyd (samples only written down under the dry run).
std::unique_ptr<ClockSetter> makeSyncClockSetter(const std::string& helperPath);

// The kr572-settime beside the running program, else the installed one. Deliberately not taken from the
// environment: whoever sets the panel's environment would choose what runs with the right to set the clock.
std::string defaultHelperPath();

} // namespace kr572
