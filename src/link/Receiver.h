#pragma once

#include "common/PanelFields.h"
#include "link/SerialPort.h"

#include <functional>
#include <string>

namespace kr572 {

// MSComm1_OnComm: hunts for a carriage return, then takes the clock's 23-character records whole.
class Receiver {
public:
    static constexpr int RecordLength = 23;

    struct Collaborators {
        std::function<void()> restartWatchdog;
        std::function<void()> syncOnRecord; // may throw Failure: answered with the recovery
        std::function<void()> recoverLink;
        std::function<void(const std::string&)> showDisplay; // the caption of Timedis
    };

    Receiver(SerialPort& port, PanelFields& fields, Collaborators collaborators);

    void MSComm1_OnComm();

    // A locked block is a record only when positions 9 and 10 are spaces and position 23 ends the record.
    static bool isValidRecord(const std::string& block);
    static std::string dateStringOf(const std::string& record);
    static std::string timeStringOf(const std::string& record);
    static std::string displayText(const std::string& dateString, const std::string& timeString);

private:
    void handleNotification();

    SerialPort& port_;
    PanelFields& fields_;
    Collaborators with_;
};

} // namespace kr572
