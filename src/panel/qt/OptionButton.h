#pragma once

#include <QRadioButton>

namespace kr572 {

// One of the time-code option buttons. A click selects it and never clears it; the arrow keys move to the
// next button of its frame and select it. The frame's owner keeps the group exclusive, since a QButtonGroup
// could not be left with none selected.
class OptionButton : public QRadioButton {
    Q_OBJECT

public:
    explicit OptionButton(const QString& caption, QWidget* parent = nullptr);

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kr572
