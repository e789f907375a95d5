#pragma once

#include <array>

namespace kr572::settings {

inline constexpr const char* Application = "572set32";
inline constexpr const char* Section = "Startup";
// The device path of each port lives in its own section, "Com1" to "Com9".
inline constexpr const char* PortsSection = "Ports";
// How the PC clock follows the master clock, read once at start-up.
inline constexpr const char* SyncSection = "Sync";

// How a stored text is read (settings/KeyReader.h).
enum class Form {
    Whole,  // a whole number that fits 16 bits
    Truth,  // True, False or a number
    Check,  // a check box's value: 0, 1 or 2
    Text,   // as stored: the period field takes any text
    Method, // "step" or "chrony", any case
    Path,   // an absolute path
    Offset, // milliseconds, -10000 to 10000
};

struct Key {
    const char* name;
    const char* section;
    const char* defaultText; // what ReadSetting returns when the key is absent
    Form form;
};

// "Kvocomm" defaults to the number 1, which reads as "1".
inline constexpr Key Kvocomm{"Kvocomm", Section, "1", Form::Whole};
inline constexpr Key DFMode{"DFMode", Section, "1", Form::Truth};
inline constexpr Key NDFMode{"NDFMode", Section, "0", Form::Truth};
inline constexpr Key EBUMode{"EBUMode", Section, "0", Form::Truth};
inline constexpr Key Mode30{"Mode30", Section, "0", Form::Truth};
inline constexpr Key DSTMode{"DSTMode", Section, "1", Form::Check};
inline constexpr Key HRMode{"HRMode", Section, "0", Form::Check};
inline constexpr Key Enabled{"Enabled", Section, "1", Form::Check};
inline constexpr Key UpdatePeriod{"UpdatePeriod", Section, "10", Form::Text};
// chronyd's SOCK socket, and a correction added to every time taken from the clock.
inline constexpr Key Method{"Method", SyncSection, "step", Form::Method};
inline constexpr Key ChronySocket{"ChronySocket", SyncSection, "/run/chrony/kr572.sock", Form::Path};
inline constexpr Key OffsetMs{"OffsetMs", SyncSection, "0", Form::Offset};

// Every key start-up reads, in the order it reads them.
inline constexpr std::array<Key, 12> StartupKeys{Kvocomm, DFMode,       NDFMode, EBUMode,      Mode30,  DSTMode,
                                                 HRMode,  Enabled,      UpdatePeriod, Method, ChronySocket, OffsetMs};

} // namespace kr572::settings
