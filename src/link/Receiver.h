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
        // Every record-sized block read, and whether it was a record; a hunt that drops a record's worth of
        // characters counts as a refused block too.
        std::function<void(bool valid)> blockRead = {};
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
    void hunt();
    void tellBlock(bool valid);

    // The last character taken ended a record: a line feed straight after it belongs to that record.
    bool afterReturn_ = false;
    // The first character of the next block, taken while looking for that line feed.
    std::string carry_;
    int dropped_ = 0; // characters dropped while hunting, since the last carriage return

    SerialPort& port_;
    PanelFields& fields_;
    Collaborators collaborators_;
};

} // namespace kr572
