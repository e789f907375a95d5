#include "ColourButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace kr572 {

namespace {

const QColor BevelLight{255, 255, 255};
const QColor BevelMidLight{223, 223, 223};
const QColor BevelDark{128, 128, 128};
const QColor BevelShadow{0, 0, 0};

void drawLine(QPainter& painter, const QColor& colour, QPoint from, QPoint to)
{
    painter.setPen(colour);
    painter.drawLine(from, to);
}

} // namespace

ColourButton::ColourButton(const QString& caption, const QColor& backColour, QWidget* parent)
    : QPushButton(caption, parent), back_(backColour)
{
    setAutoDefault(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Button, back_);
    setPalette(pal);
}

QRect ColourButton::captionRect() const
{
    return rect().adjusted(4, 3, -4, -3);
}

void ColourButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    painter.fillRect(r, back_);

    // The focused button carries a black outline around its bevel.
    if (hasFocus()) {
        painter.setPen(BevelShadow);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    const bool down = isDown();
    if (down) {
        painter.setPen(BevelDark);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    } else {
        drawLine(painter, BevelLight, r.topLeft(), r.topRight() - QPoint(1, 0));
        drawLine(painter, BevelLight, r.topLeft(), r.bottomLeft() - QPoint(0, 1));
        drawLine(painter, BevelShadow, r.bottomLeft(), r.bottomRight());
        drawLine(painter, BevelShadow, r.topRight(), r.bottomRight());
        const QRect inner = r.adjusted(1, 1, -1, -1);
        drawLine(painter, BevelMidLight, inner.topLeft(), inner.topRight() - QPoint(1, 0));
        drawLine(painter, BevelMidLight, inner.topLeft(), inner.bottomLeft() - QPoint(0, 1));
        drawLine(painter, BevelDark, inner.bottomLeft(), inner.bottomRight());
        drawLine(painter, BevelDark, inner.topRight(), inner.bottomRight());
    }

    QRect textArea = captionRect();
    if (down)
        textArea.translate(1, 1);
    painter.setFont(font());
    painter.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : BevelDark);
    painter.drawText(textArea, CaptionFlags, text());

    if (hasFocus()) {
        const QRect used = painter.boundingRect(textArea, CaptionFlags, text());
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = used.adjusted(-2, -1, 2, 1).intersected(r.adjusted(2, 2, -2, -2));
        focus.backgroundColor = back_;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace kr572
