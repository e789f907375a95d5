#pragma once

#include "FailSwitch.h"
#include "common/PanelControls.h"

#include <map>
#include <string>
#include <vector>

namespace kr572::test {

// The panel's controls at their design values, with the option group's and the check boxes' rules.
class FakePanelControls : public PanelControls {
public:
    enum class Op { CommSel, Mode, Check, Text, Timedis };

    int commSelIndex() const override { return commSel; }
    void setCommSelIndex(int index) override
    {
        fail.check(Op::CommSel);
        if (index < -1 || index > 8)
            throw Failure("Invalid property value");
        commSel = index;
    }

    bool modeSelected(ModeButton button) const override { return selectedMode == static_cast<int>(button); }
    void setModeSelected(ModeButton button, bool selected) override
    {
        fail.check(Op::Mode);
        const int b = static_cast<int>(button);
        if (selected)
            selectedMode = b;
        else if (selectedMode == b)
            selectedMode = -1;
    }

    int checkValue(CheckBox box) const override { return checks.at(box); }
    void setCheckValue(CheckBox box, int value) override
    {
        fail.check(Op::Check);
        if (value < 0 || value > 2)
            throw Failure("Invalid property value");
        checks[box] = value;
    }

    std::string text(TextField field) const override { return texts.at(field); }
    void setText(TextField field, const std::string& value) override
    {
        fail.check(Op::Text);
        texts[field] = value;
        textSets.push_back(value);
    }

    void setTimedis(const std::string& caption) override
    {
        fail.check(Op::Timedis);
        timedis = caption;
        timedisHistory.push_back(caption);
    }
    void setTimedisToolTip(const std::string& tip) override { timedisToolTip = tip; }
    void setTimedisLinkState(bool isLive, const std::string& description) override
    {
        live = isLive;
        timedisDescription = description;
    }

    void hidePanel() override { visible = false; }
    void showPanelNormal() override
    {
        visible = true;
        ++focusGrants;
    }

    FailSwitch<Op> fail;
    int commSel = -1;
    int selectedMode = static_cast<int>(ModeButton::DFMode);
    std::map<CheckBox, int> checks{{CheckBox::UpdateEnable, 1}, {CheckBox::DSTMode, 1}, {CheckBox::HRMode, 0}};
    std::map<TextField, std::string> texts{
        {TextField::UpdateVal, ""}, {TextField::TimeSet, ""}, {TextField::DateSet, ""}};
    std::vector<std::string> textSets;
    std::string timedis;
    std::vector<std::string> timedisHistory;
    std::string timedisToolTip;
    bool live = true;
    std::string timedisDescription;
    bool visible = false;
    int focusGrants = 0;
};

} // namespace kr572::test
