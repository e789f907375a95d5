#include "CommandParser.h"

#include <cstdio>

namespace kr572::sim {

std::vector<ReceivedLine> CommandParser::feed(std::string_view bytes)
{
    std::vector<ReceivedLine> lines;
    for (const char c : bytes) {
        if (c != '\r') {
            pending_ += c;
            if (pending_.size() >= MaxLine) {
                lines.push_back({pending_, false});
                pending_.clear();
            }
            continue;
        }
        const bool framed = pending_.ends_with(CommandSuffix);
        if (framed)
            pending_.resize(pending_.size() - CommandSuffix.size());
        lines.push_back({pending_, framed});
        pending_.clear();
    }
    return lines;
}

std::string printable(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
    }
    return shown;
}

} // namespace kr572::sim
