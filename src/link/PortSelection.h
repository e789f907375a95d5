#pragma once

#include "common/Alerts.h"
#include "common/PanelControls.h"
#include "common/PanelFields.h"
#include "link/SerialPort.h"
#include "settings/SettingsStore.h"

namespace kr572 {

// CommSel_Click: close the open port, open the chosen one, and only when every step succeeded store the choice
// and empty the receive buffer. Each failing step beeps, sets PortError and shows its box, then the next runs.
class PortSelection {
public:
    PortSelection(SerialPort& port, PanelControls& controls, SettingsStore& store, Alerts& alerts,
                  PanelFields& fields);

    void CommSel_Click();

private:
    template <typename Step>
    void step(Step action);

    SerialPort& port_;
    PanelControls& controls_;
    SettingsStore& store_;
    Alerts& alerts_;
    PanelFields& fields_;
};

} // namespace kr572
