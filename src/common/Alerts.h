#pragma once

#include <string>

namespace kr572 {

// The system's default beep and the modal warning box (exclamation icon, one OK button, title "572set32").
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual void beep() = 0;
    virtual void warningBox(const std::string& description) = 0;
};

// Beep once, then show the box: how start-up and port selection report a failing step.
inline void reportFailure(Alerts& alerts, const std::string& description)
{
    alerts.beep();
    alerts.warningBox(description);
}

} // namespace kr572
