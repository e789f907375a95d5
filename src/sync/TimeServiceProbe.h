#pragma once

#include <optional>
#include <string>

namespace kr572 {

// Whether another time service (systemd-timesyncd, chronyd, ntpd ...) disciplines the PC clock, read without
// changing anything. Asked just before the panel steps the clock, never right after: its own step changes the
// kernel's clock status.
class TimeServiceProbe {
public:
    virtual ~TimeServiceProbe() = default;
    // The service's name ("chronyd"), "another time service" when the kernel says the clock is disciplined but no
    // known service runs, or nothing.
    virtual std::optional<std::string> rival() = 0;
};

} // namespace kr572
