#pragma once

#include <array>
#include <string_view>

namespace kr572::settings {

inline constexpr const char* Application = "572set32";
inline constexpr const char* Section = "Startup";

struct Key {
    const char* name;
    const char* defaultText; // what ReadSetting returns when the key is absent
};

// The nine keys, in the order start-up reads them. "Kvocomm" defaults to the number 1, which reads as "1".
inline constexpr Key Kvocomm{"Kvocomm", "1"};
inline constexpr Key DFMode{"DFMode", "1"};
inline constexpr Key NDFMode{"NDFMode", "0"};
inline constexpr Key EBUMode{"EBUMode", "0"};
inline constexpr Key Mode30{"Mode30", "0"};
inline constexpr Key DSTMode{"DSTMode", "1"};
inline constexpr Key HRMode{"HRMode", "0"};
inline constexpr Key Enabled{"Enabled", "1"};
inline constexpr Key UpdatePeriod{"UpdatePeriod", "10"};

inline constexpr std::array<Key, 9> StartupKeys{Kvocomm, DFMode,  NDFMode, EBUMode,     Mode30,
                                                DSTMode, HRMode, Enabled, UpdatePeriod};

// The device path of each port lives in its own section, "Com1" to "Com9".
inline constexpr const char* PortsSection = "Ports";

// How the PC clock follows the master clock, read once at start-up: "step" or "chrony"; chronyd's SOCK socket;
// a correction in milliseconds added to every time taken from the clock.
inline constexpr const char* SyncSection = "Sync";
inline constexpr Key Method{"Method", "step"};
inline constexpr Key ChronySocket{"ChronySocket", "/run/chrony/kr572.sock"};
inline constexpr Key OffsetMs{"OffsetMs", "0"};

} // namespace kr572::settings
