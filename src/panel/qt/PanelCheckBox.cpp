/*
 * A tristate check box that paints itself, with its indicator at the right edge and its caption
 * left-aligned in the space before it. value() and setValue() translate between 0, 1 and 2 and
 * Qt's check states, and nextCheckState() keeps clicks to clear and checked. paintEvent and
 * captionRect() share indicatorRect(), so the caption area that is published matches the area that
 * is drawn.
 */
#include "PanelCheckBox.h"

#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace kr572 {

namespace {

constexpr int CaptionGap = 4;

} // namespace

PanelCheckBox::PanelCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent)
{
    // Grey stays reachable through setValue(2); a click cannot reach it, because nextCheckState is
    // overridden.
    setTristate(true);
}

int PanelCheckBox::value() const
{
    // This numbering is not Qt's enum order: grey is 2 here, but Qt::PartiallyChecked is 1 and
    // Qt::Checked is 2.
    switch (checkState()) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        break;
    }
    return 2;
}

bool PanelCheckBox::setValue(int value)
{
    // The index is the value, so States[2] is PartiallyChecked, the same mapping value() reads
    // back.
    static constexpr Qt::CheckState States[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    if (value < 0 || value > 2)
        return false;
    const QSignalBlocker blocker(this);
    setCheckState(States[value]);
    return true;
}

void PanelCheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool PanelCheckBox::hitButton(const QPoint& pos) const
{
    // The whole widget, caption included, takes the click, not only the indicator.
    return rect().contains(pos);
}

QRect PanelCheckBox::indicatorRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    // Example: width 120, height 20 and a 13 by 13 indicator give x = 120 - 13 - 1 = 106 and y =
    // (20 - 13) / 2 = 3.
    return QRect(width() - w - 1, (height() - h) / 2, w, h);
}

QRect PanelCheckBox::captionRect() const
{
    // With the numbers above, the caption spans x 0 to 101, a width of 106 - 4 = 102.
    return QRect(0, 0, indicatorRect().left() - CaptionGap, height());
}

void PanelCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);

    QStyleOptionButton box = option;
    box.rect = indicatorRect();
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

    const QRect caption = captionRect();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawItemText(caption, flags, option.palette, isEnabled(), text(), QPalette::WindowText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = painter.fontMetrics().boundingRect(caption, flags, text()).adjusted(-1, 0, 1, 0);
        focus.backgroundColor = palette().color(QPalette::Window);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace kr572
