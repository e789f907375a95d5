#pragma once

#include "common/PanelControls.h"

#include <QWidget>

#include <array>
#include <utility>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;

namespace kr572 {

class ColourButton;
class DigitEdit;
class LimitedEdit;
class OptionButton;
class P572s32;
class PanelCheckBox;

// The panel's window: every control of the design at its place, in logical pixels (twips / 15), so that the
// panel scales with the screen. The user's actions come out as the signals below; attach() hands them to the
// panel's handlers. What the logic sets through PanelControls raises none of them.
class MainWindow : public QWidget, public PanelControls {
    Q_OBJECT

public:
    static constexpr QSize ClientSize{513, 353};

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void attach(P572s32& panel);

    int commSelIndex() const override;
    void setCommSelIndex(int index) override;
    bool modeSelected(ModeButton button) const override;
    void setModeSelected(ModeButton button, bool selected) override;
    int checkValue(CheckBox box) const override;
    void setCheckValue(CheckBox box, int value) override;
    std::string text(TextField field) const override;
    void setText(TextField field, const std::string& text) override;
    void setTimedis(const std::string& caption) override;
    void setTimedisToolTip(const std::string& tip) override;
    void setTimedisLinkState(bool live, const std::string& description) override;
    void hidePanel() override;
    void showPanelNormal() override;

signals:
    void commSelClicked();
    void updateValChanged();
    void updateEnableClicked();
    void sendButtonClicked();
    void advanceClicked();
    void retardClicked();
    void hrUpClicked(int16_t Index);
    void hrDownClicked(int16_t Index);
    void restoreJumpersClicked(int16_t Index);
    void hideClicked();
    // The close box: the panel unloads and the program ends.
    void closed();
    // The display's tool tip came up on the screen.
    void timedisToolTipShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void fitCaptions();
    void markShownPort();
    void paintTimedis(bool live);
    void setTabOrderOfControls();
    void handleModeToggled(OptionButton* button, bool checked);
    void updateModeTabStop();
    LimitedEdit* field(TextField field) const;
    PanelCheckBox* box(CheckBox box) const;

    QLabel* Timedis = nullptr;
    ColourButton* Advance = nullptr;
    ColourButton* Retard = nullptr;
    ColourButton* HRUp = nullptr;
    ColourButton* HRDown = nullptr;
    QLabel* Picture1 = nullptr;
    QLabel* Image1 = nullptr;
    ColourButton* Hide = nullptr;
    ColourButton* RestoreJumpers = nullptr;
    QGroupBox* Frame2 = nullptr;
    QLabel* Label8 = nullptr;
    QComboBox* CommSel = nullptr;
    QLabel* Label9 = nullptr;
    LimitedEdit* UpdateVal = nullptr;
    PanelCheckBox* UpdateEnable = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame3 = nullptr;
    std::array<OptionButton*, 4> modes_{}; // in ModeButton order: DFMode, NDFMode, Mode30, EBUMode
    QLabel* Label2 = nullptr;
    DigitEdit* TimeSet = nullptr;
    QLabel* Label7 = nullptr;
    DigitEdit* DateSet = nullptr;
    PanelCheckBox* DSTMode = nullptr;
    PanelCheckBox* HRMode = nullptr;
    ColourButton* SendButton = nullptr;
    std::vector<std::pair<ColourButton*, int>> captionLines_; // each command button, and its caption's lines
};

} // namespace kr572
