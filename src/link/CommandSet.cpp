#include "link/CommandSet.h"

#include "common/Failure.h"
#include "settings/Conversions.h"
#include "settings/Keys.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kr572 {

namespace {

// The six choices are stored only together, so they share one line of the indicator.
const std::string ChoicesSubject = "SEND DATA";

} // namespace

CommandSet::CommandSet(SerialPort& port, PanelControls& controls, SettingsStore& store, PanelFields& fields,
                       StatusTip& tip)
    : port_(port), controls_(controls), store_(store), fields_(fields), tip_(tip)
{
}

char CommandSet::modeDigit(bool df, bool ndf, bool mode30, bool ebu)
{
    // A selected button counts -1, times its weight; the digit is the last character of the sum's magnitude.
    const int16_t sum = static_cast<int16_t>(-df * 1 - ndf * 2 - mode30 * 3 - ebu * 4);
    return std::to_string(std::abs(sum)).back();
}

char CommandSet::flagDigit(int checkValue)
{
    // The box's value with its lowest bit inverted, plus one: clear 2, checked 1, grey 4.
    const int16_t flag = static_cast<int16_t>((checkValue ^ 1) + 1);
    return std::to_string(flag).back();
}

std::optional<std::string> CommandSet::write(const std::string& commandText)
{
    try {
        port_.output(commandText + fields_.CommandSuffix);
        return std::nullopt;
    } catch (const Failure& failure) {
        return std::string(failure.what());
    }
}

void CommandSet::report(const std::string& commandText, const std::optional<std::string>& failure)
{
    if (failure)
        tip_.lost(StatusTip::Kind::Command, "Command " + commandText + " not sent", *failure);
    else
        tip_.succeeded(StatusTip::Kind::Command);
}

void CommandSet::clockCommanded()
{
    if (onClockCommand_)
        onClockCommand_();
}

void CommandSet::send(const std::string& commandText)
{
    const std::optional<std::string> failure = write(commandText);
    if (!failure)
        clockCommanded();
    report(commandText, failure);
}

void CommandSet::SendButton_Click()
{
    const bool df = controls_.modeSelected(ModeButton::DFMode);
    const bool ndf = controls_.modeSelected(ModeButton::NDFMode);
    const bool mode30 = controls_.modeSelected(ModeButton::Mode30);
    const bool ebu = controls_.modeSelected(ModeButton::EBUMode);
    const int dst = controls_.checkValue(CheckBox::DSTMode);
    const int hr = controls_.checkValue(CheckBox::HRMode);

    std::vector<std::string> commands = {std::string(1, modeDigit(df, ndf, mode30, ebu)) + "M",
                                         std::string(1, flagDigit(dst)) + "S", std::string(1, flagDigit(hr)) + "F"};
    if (const std::string time = controls_.text(TextField::TimeSet); !time.empty())
        commands.push_back(time + "T");
    if (const std::string date = controls_.text(TextField::DateSet); !date.empty())
        commands.push_back(date + "D");
    // One verdict for the batch, as for its stores below: a later command sent cannot hide an earlier one lost.
    std::string lostCommand;
    std::optional<std::string> commandFailure;
    bool anySent = false;
    for (const std::string& command : commands) {
        const std::optional<std::string> failure = write(command);
        anySent = anySent || !failure;
        if (failure && !commandFailure) {
            lostCommand = command;
            commandFailure = failure;
        }
    }
    // Any part of the batch that went out may have moved the clock (its mode, daylight saving, time or date).
    if (anySent)
        clockCommanded();
    report(lostCommand, commandFailure);

    using namespace settings;
    const std::vector<std::pair<const char*, std::string>> choices = {
        {DFMode.name, truthText(df)},          {NDFMode.name, truthText(ndf)},
        {EBUMode.name, truthText(ebu)},        {Mode30.name, truthText(mode30)},
        {DSTMode.name, wholeText(dst)},        {HRMode.name, wholeText(hr)},
    };
    // One verdict for the batch, so that a later success cannot hide an earlier loss.
    std::string lostKey;
    std::string why;
    for (const auto& [key, text] : choices) {
        try {
            store_.WriteSetting(Application, Section, key, text);
        } catch (const Failure& failure) {
            if (lostKey.empty()) {
                lostKey = key;
                why = failure.what();
            }
        }
    }
    if (lostKey.empty())
        tip_.succeeded(StatusTip::Kind::Setting, ChoicesSubject);
    else
        tip_.lost(StatusTip::Kind::Setting, "Setting " + lostKey + " not stored", why, ChoicesSubject);
}

} // namespace kr572
