#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kr572::sim {

inline constexpr int RecordLength = 23;
// Positions 11 to 14: the clock's own use; the panel never reads them.
inline constexpr std::string_view Filler = "0000";

// The 23-character record naming `local`: MM/DD/YY, two spaces, the filler, HH:MM:SS, carriage return.
// Without a date, positions 1 to 6 are spaces and the year stays in 7 and 8.
std::string formatRecord(const std::tm& local, bool withDate);

} // namespace kr572::sim
