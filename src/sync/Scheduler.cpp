#include "sync/Scheduler.h"

#include "common/Failure.h"
#include "settings/Conversions.h"
#include "settings/Keys.h"
#include "sync/PeriodRule.h"

namespace kr572 {

namespace {
const std::string Midnight = "00:00:00";
const std::string NoDate(6, ' ');
} // namespace

Scheduler::Scheduler(PanelFields& fields, PanelControls& controls, SettingsStore& store, ClockSetter& clock,
                     LossIndicator& loss)
    : fields_(fields), controls_(controls), store_(store), clock_(clock), loss_(loss)
{
}

void Scheduler::SyncOnRecord()
{
    --fields_.Secctr;
    if (fields_.Secctr != 0)
        return;
    fields_.Secctr = fields_.UpdateRate;
    if (controls_.checkValue(CheckBox::UpdateEnable) != 1)
        return;
    switch (method_) {
    case SyncMethod::Step:
        setClock();
        break;
    case SyncMethod::Chrony:
        sendSample();
        break;
    case SyncMethod::None:
        break;
    }
}

void Scheduler::choose(const SyncChoice& choice)
{
    method_ = choice.method;
    clock_.choose(choice);
}

void Scheduler::sendSample()
{
    // As with the step, a record of 00:00:00 gives no time.
    if (fields_.TimeString == Midnight)
        return;
    try {
        clock_.sendSample(fields_.TimeString, fields_.DateString, fields_.RecordArrival);
    } catch (const Failure& failure) {
        loss_.lost(LossIndicator::Kind::PcClock, "Sample not sent to chronyd", failure.what());
        return;
    }
    loss_.succeeded(LossIndicator::Kind::PcClock);
    loss_.note(LossIndicator::Kind::LastPcClockSet, "Sample last sent to chronyd at " + loss_.timeOfDay());
}

void Scheduler::setClock()
{
    const bool setTime = fields_.TimeString != Midnight;
    const bool setDate = fields_.DateString != NoDate;
    bool timeSet = false;
    try {
        if (setTime) {
            clock_.setTimeOfDay(fields_.TimeString, fields_.RecordArrival);
            timeSet = true;
        }
        if (setDate)
            clock_.setDate(fields_.DateString);
    } catch (const Failure& failure) {
        // A refused date leaves the time of day that was set: the tip must not say the clock was not touched.
        if (timeSet)
            loss_.note(LossIndicator::Kind::LastPcClockSet, "PC clock last set at " + loss_.timeOfDay());
        loss_.lost(LossIndicator::Kind::PcClock, timeSet ? "PC clock's date not set" : "PC clock not set",
                   failure.what());
        throw;
    }
    if (setTime || setDate) {
        loss_.succeeded(LossIndicator::Kind::PcClock);
        loss_.note(LossIndicator::Kind::LastPcClockSet, "PC clock last set at " + loss_.timeOfDay());
    }
}

void Scheduler::UpdateVal_Change()
{
    fields_.UpdateRate = PeriodFromText(controls_.text(TextField::UpdateVal));
    if (fields_.UpdateRate == 0) {
        fields_.UpdateRate = 1;
        putUpdateValText("1"); // runs this handler once more, inside this run
    }
    store(settings::UpdatePeriod.name, settings::wholeText(fields_.UpdateRate));
}

void Scheduler::UpdateEnable_Click()
{
    store(settings::Enabled.name, settings::wholeText(controls_.checkValue(CheckBox::UpdateEnable)));
}

void Scheduler::putUpdateValText(const std::string& text)
{
    if (controls_.text(TextField::UpdateVal) == text)
        return;
    controls_.setText(TextField::UpdateVal, text);
    UpdateVal_Change();
}

void Scheduler::putUpdateEnableValue(int value)
{
    if (controls_.checkValue(CheckBox::UpdateEnable) == value)
        return;
    controls_.setCheckValue(CheckBox::UpdateEnable, value);
    UpdateEnable_Click();
}

void Scheduler::store(const char* key, const std::string& text)
{
    // These writers go on when the store refuses: the value stays unstored and the indicator says so.
    try {
        store_.WriteSetting(settings::Application, settings::Section, key, text);
        loss_.succeeded(LossIndicator::Kind::Setting, key);
    } catch (const Failure& failure) {
        loss_.lost(LossIndicator::Kind::Setting, std::string("Setting ") + key + " not stored", failure.what(), key);
    }
}

} // namespace kr572
