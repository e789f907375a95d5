#pragma once

#include <string>

namespace kr572::test {

// The writes of the kill test: one key whose whole value changes with every write, so that any mix of two
// versions, or a part of one, is seen. Version n is n's parity letter, many times, then ":" and n.
inline constexpr const char* VersionKey = "UpdatePeriod";
inline constexpr std::size_t VersionFill = 16 * 1024;

inline std::string versionText(long n)
{
    return std::string(VersionFill, n % 2 == 0 ? 'A' : 'B') + ":" + std::to_string(n);
}

// The number of a version's text; -1 for a text that is no version.
inline long versionNumber(const std::string& text)
{
    if (text.size() <= VersionFill + 1 || text[VersionFill] != ':')
        return -1;
    long n = 0;
    for (std::size_t i = VersionFill + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        n = n * 10 + (text[i] - '0');
    }
    return text == versionText(n) ? n : -1;
}

} // namespace kr572::test
