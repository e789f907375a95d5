#pragma once

#include "common/LossIndicator.h"
#include "common/PanelControls.h"
#include "common/PanelFields.h"
#include "settings/SettingsStore.h"
#include "sync/ClockSetter.h"

#include <string>

namespace kr572 {

// Counts valid records down to the next PC clock update, and owns the period field and the enable box.
class Scheduler {
public:
    Scheduler(PanelFields& fields, PanelControls& controls, SettingsStore& store, ClockSetter& clock,
              LossIndicator& loss);

    // How the clock is kept from now on, and what the clock setter is told: once, at start-up.
    void choose(const SyncChoice& choice);

    // Throws Failure when stepping the clock fails; the receiver answers with its recovery. A sample that does
    // not reach chronyd is only shown: the link has nothing to do with it.
    void SyncOnRecord();
    void UpdateVal_Change();
    void UpdateEnable_Click();

    // The program putting a text into UpdateVal: the change handler runs when the text changes.
    void putUpdateValText(const std::string& text);
    // The program putting a value into UpdateEnable: the click handler runs when the value changes.
    void putUpdateEnableValue(int value);

private:
    void store(const char* key, const std::string& text);
    void setClock();
    void sendSample();

    PanelFields& fields_;
    PanelControls& controls_;
    SettingsStore& store_;
    ClockSetter& clock_;
    LossIndicator& loss_;
    SyncMethod method_ = SyncMethod::Step;
};

} // namespace kr572
