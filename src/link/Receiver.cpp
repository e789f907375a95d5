#include "link/Receiver.h"

#include "common/Failure.h"

#include <utility>

namespace kr572 {

namespace {
constexpr char CarriageReturn = '\r';
const std::string NoDate(6, ' ');
} // namespace

Receiver::Receiver(SerialPort& port, PanelFields& fields, Collaborators collaborators)
    : port_(port), fields_(fields), with_(std::move(collaborators))
{
}

bool Receiver::isValidRecord(const std::string& block)
{
    return block.size() == RecordLength && block[8] == ' ' && block[9] == ' ' && block[22] == CarriageReturn;
}

std::string Receiver::dateStringOf(const std::string& record)
{
    std::string date = record.substr(0, 6);
    if (date == NoDate)
        return date;
    return date + "20" + record.substr(6, 2);
}

std::string Receiver::timeStringOf(const std::string& record)
{
    return record.substr(14, 8);
}

std::string Receiver::displayText(const std::string& dateString, const std::string& timeString)
{
    return dateString + "     " + timeString;
}

void Receiver::MSComm1_OnComm()
{
    try {
        handleNotification();
    } catch (const Failure&) {
        with_.recoverLink();
    }
}

void Receiver::handleNotification()
{
    if (!port_.portOpen())
        return;

    if (fields_.BootFlag == 0) {
        port_.setInputLen(1);
        if (port_.input() == std::string(1, CarriageReturn))
            fields_.BootFlag = 1;
        return;
    }
    if (fields_.BootFlag != 1)
        return;

    if (port_.inBufferCount() < RecordLength)
        return;
    port_.setInputLen(RecordLength);
    with_.restartWatchdog();
    const std::string block = port_.input();
    if (!isValidRecord(block)) {
        // Out of step with the clock's records: hunt for the next carriage return instead of taking more
        // blocks that straddle two records.
        fields_.BootFlag = 0;
        return;
    }
    fields_.TimeString = timeStringOf(block);
    fields_.DateString = dateStringOf(block);
    fields_.RecordArrival = port_.lastInputArrival();
    with_.syncOnRecord();
    with_.showDisplay(displayText(fields_.DateString, fields_.TimeString));
}

} // namespace kr572
