#include "LimitedEdit.h"

#include <QSignalBlocker>

#include <algorithm>

namespace kr572 {

LimitedEdit::LimitedEdit(int limit, QWidget* parent) : QLineEdit(parent), limit_(limit)
{
    setMaxLength(limit_);
    connect(this, &QLineEdit::textEdited, this, &LimitedEdit::handleTextEdited);
}

void LimitedEdit::setProgramText(const QString& text)
{
    const QSignalBlocker blocker(this);
    // QLineEdit cuts its text to maxLength, so the limit is widened to the text's length first.
    if (text.size() > maxLength() || maxLength() > limit_)
        setMaxLength(std::max<int>(limit_, text.size()));
    setText(text);
}

void LimitedEdit::handleTextEdited(const QString& text)
{
    if (maxLength() <= limit_ || text.size() >= maxLength())
        return;
    // The user shortened an over-long text: the limit follows it down, never cutting what is there.
    const int cursor = cursorPosition();
    const QSignalBlocker blocker(this);
    setMaxLength(std::max<int>(limit_, text.size()));
    setCursorPosition(cursor);
}

} // namespace kr572
