#pragma once

#include <string>

namespace kr572 {

enum class ModeButton { DFMode, NDFMode, Mode30, EBUMode };
enum class CheckBox { UpdateEnable, DSTMode, HRMode };
enum class TextField { UpdateVal, TimeSet, DateSet };

// The panel's controls as the logic sees them. Setting a value here raises no event: the logic runs the
// handler that the original window system would have raised itself. Any operation may throw Failure.
class PanelControls {
public:
    virtual ~PanelControls() = default;

    // -1 when no entry is selected; the item data of entry i is i + 1.
    virtual int commSelIndex() const = 0;
    // Throws Failure for an index the list does not have (anything but -1 to 8).
    virtual void setCommSelIndex(int index) = 0;

    // The four buttons form one group: selecting one clears the others; clearing the selected one leaves none.
    virtual bool modeSelected(ModeButton button) const = 0;
    virtual void setModeSelected(ModeButton button, bool selected) = 0;

    // 0 clear, 1 checked, 2 grey; throws Failure for any other value.
    virtual int checkValue(CheckBox box) const = 0;
    virtual void setCheckValue(CheckBox box, int value) = 0;

    // Texts the program puts in are not cut to the field's typing limit.
    virtual std::string text(TextField field) const = 0;
    virtual void setText(TextField field, const std::string& text) = 0;

    virtual void setTimedis(const std::string& caption) = 0;
    virtual void setTimedisToolTip(const std::string& tip) = 0;
    // Whether records are coming: a stale display keeps its last caption, dimmed, and `description` (empty when
    // live) is its accessible description, so that the state does not rest on colour alone.
    virtual void setTimedisLinkState(bool live, const std::string& description) = 0;

    virtual void hidePanel() = 0;
    // Visible, normal window state, input focus.
    virtual void showPanelNormal() = 0;
};

} // namespace kr572
