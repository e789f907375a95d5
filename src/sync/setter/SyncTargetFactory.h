#pragma once

#include "sync/SyncTarget.h"
#include "sync/TimeServiceProbe.h"

#include <memory>
#include <ostream>
#include <string>

namespace kr572 {

// Where the records' moments go for the settings' choice, made once at start-up: the helper at helperPath (or
// a dry run writing to dryRun) for a step, chronyd's socket (or the dry run) for chrony, nowhere for none. The
// probe watches for another time service while stepping.
std::unique_ptr<SyncTarget> makeSyncTarget(const SyncChoice& choice, const std::string& helperPath,
                                           std::ostream* dryRun, TimeServiceProbe* probe = nullptr);

// Whether KR572_CLOCK asks for the dry run ("dry-run").
bool dryRunAsked();

// The kr572-settime beside the running program, else the installed one. Deliberately not taken from the
// environment: whoever sets the panel's environment would choose what runs with the right to set the clock.
std::string defaultHelperPath();

} // namespace kr572
