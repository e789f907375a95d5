#pragma once

#include <QCheckBox>

namespace kr572 {

// A check box with its box at the right of its caption. Its value is 0, 1 or 2 (grey), but a click only
// toggles between clear and checked: from grey it becomes checked.
class PanelCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit PanelCheckBox(const QString& caption, QWidget* parent = nullptr);

    int value() const;
    // Raises no event; false for a value other than 0, 1 and 2.
    bool setValue(int value);
    QRect captionRect() const;

protected:
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect indicatorRect() const;
};

} // namespace kr572
