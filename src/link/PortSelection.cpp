#include "link/PortSelection.h"

#include "common/Failure.h"
#include "settings/Conversions.h"
#include "settings/Keys.h"

namespace kr572 {

PortSelection::PortSelection(SerialPort& port, PanelControls& controls, SettingsStore& store, Alerts& alerts,
                             PanelFields& fields)
    : port_(port), controls_(controls), store_(store), alerts_(alerts), fields_(fields)
{
}

template <typename Step>
void PortSelection::step(Step action)
{
    try {
        action();
    } catch (const Failure& failure) {
        alerts_.beep();
        fields_.PortError = 1;
        alerts_.warningBox(failure.what());
    }
}

void PortSelection::CommSel_Click()
{
    fields_.PortError = 0;
    step([&] {
        const int index = controls_.commSelIndex();
        if (index < 0 || index > 8)
            throw Failure("No serial port is selected in the list.");
        fields_.CommNum = static_cast<int16_t>(index + 1);
    });
    bool open = true; // when the state cannot be read, close as if it were open
    step([&] { open = port_.portOpen(); });
    if (open)
        step([&] { port_.setPortOpen(false); });
    step([&] { port_.setCommPort(fields_.CommNum); });
    step([&] { port_.setPortOpen(true); });
    if (fields_.PortError != 0)
        return;
    step([&] {
        store_.WriteSetting(settings::Application, settings::Section, settings::Kvocomm.name,
                            settings::wholeText(fields_.CommNum));
    });
    step([&] { port_.setInputLen(0); });
    step([&] { (void)port_.input(); });
}

} // namespace kr572
