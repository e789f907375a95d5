#pragma once

#include <QColor>
#include <QPushButton>

namespace kr572 {

// A command button painted in its own back colour with the classic raised bevel; a caption too wide for one
// line wraps at its spaces, as "ADVANCE 10 mS" reads "ADVANCE" over "10 mS".
class ColourButton : public QPushButton {
    Q_OBJECT

public:
    ColourButton(const QString& caption, const QColor& backColour, QWidget* parent = nullptr);

    QColor backColour() const { return back_; }
    // Where the caption is drawn, inside the bevel.
    QRect captionRect() const;
    static constexpr int CaptionFlags = Qt::AlignCenter | Qt::TextWordWrap;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor back_;
};

} // namespace kr572
