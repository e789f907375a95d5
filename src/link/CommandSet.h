#pragma once

#include "common/StatusTip.h"
#include "common/PanelControls.h"
#include "common/PanelFields.h"
#include "link/SerialPort.h"
#include "settings/SettingsStore.h"

#include <functional>
#include <optional>
#include <string>

namespace kr572 {

// Everything the panel sends to the clock. Nothing here stops on a failed write: the command or value is lost,
// the loss is shown in the status tip, and the rest goes on.
class CommandSet {
public:
    CommandSet(SerialPort& port, PanelControls& controls, SettingsStore& store, PanelFields& fields,
               StatusTip& tip);

    // One command text and the suffix, in one write.
    void send(const std::string& commandText);
    // Raised once for every command that can move the clock's time (2A, 1A, 2H, 1H, X, and SEND DATA) when it
    // went out: the records before it and after it are not in step.
    void setOnClockCommand(std::function<void()> handler) { onClockCommand_ = std::move(handler); }
    void SendButton_Click();

    static char modeDigit(bool df, bool ndf, bool mode30, bool ebu);
    static char flagDigit(int checkValue);

private:
    // The failure's description when the write failed.
    std::optional<std::string> write(const std::string& commandText);
    void report(const std::string& commandText, const std::optional<std::string>& failure);

    void clockCommanded();

    SerialPort& port_;
    PanelControls& controls_;
    SettingsStore& store_;
    PanelFields& fields_;
    StatusTip& tip_;
    std::function<void()> onClockCommand_;
};

} // namespace kr572
