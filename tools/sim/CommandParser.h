#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr572::sim {

inline constexpr std::string_view CommandSuffix = "$KR572";

// One carriage-return-ended line from the panel.
struct ReceivedLine {
    std::string text; // without the suffix and the carriage return
    bool framed;      // it ended with the suffix, so `text` is a command
    bool operator==(const ReceivedLine&) const = default;
};

// Splits what the panel writes into lines at each carriage return; the bytes may come in any pieces.
class CommandParser {
public:
    // Longest unended line kept; a longer one is handed on unframed so noise cannot grow it forever.
    static constexpr std::size_t MaxLine = 256;

    std::vector<ReceivedLine> feed(std::string_view bytes);

private:
    std::string pending_;
};

// The text with anything but printable ASCII shown as \xNN, for one line of output.
std::string printable(std::string_view text);

} // namespace kr572::sim
