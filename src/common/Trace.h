#pragma once

#include <string_view>

namespace kr572 {

// An opt-in trace for tests and benchmarks: when KR572_TRACE names a file, each event is appended to it as
// "<CLOCK_MONOTONIC ns> <event> <detail>". Off (and free) otherwise; the program keeps no log of its own.
void trace(std::string_view event, std::string_view detail = {});
bool tracing();

} // namespace kr572
