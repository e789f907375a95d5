#include "DigitEdit.h"

#include "panel/KeyFilter.h"

#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kr572 {

namespace {

// The code a character without an 8-bit form arrives as.
constexpr int16_t Unrepresentable = '?';

} // namespace

DigitEdit::DigitEdit(int limit, QWidget* parent) : LimitedEdit(limit, parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setInputMethodHints(Qt::ImhDigitsOnly);
}

std::optional<int16_t> DigitEdit::typedCharacter(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool control = mods & Qt::ControlModifier;
    const int key = event.key();
    switch (key) {
    case Qt::Key_Backspace:
        return control ? int16_t{127} : int16_t{8};
    case Qt::Key_Escape:
        return int16_t{27};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return control ? int16_t{10} : int16_t{13};
    case Qt::Key_Delete:
        return std::nullopt;
    default:
        break;
    }
    // Control with a letter types the control codes 1 to 26: copy, cut and paste arrive as 3, 24 and 22.
    if (control && !(mods & Qt::AltModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<int16_t>(key - Qt::Key_A + 1);
    const QString text = event.text();
    if (text.isEmpty())
        return std::nullopt;
    const char16_t c = text.at(0).unicode();
    return c < 256 ? static_cast<int16_t>(c) : Unrepresentable;
}

void DigitEdit::keyPressEvent(QKeyEvent* event)
{
    const std::optional<int16_t> typed = typedCharacter(*event);
    if (!typed) {
        // Keys that type nothing keep their editing effect, except that they may not paste.
        if (event->matches(QKeySequence::Paste) || event->key() == Qt::Key_Paste) {
            event->accept();
            return;
        }
        LimitedEdit::keyPressEvent(event);
        return;
    }

    const KeyFilterResult filtered = filterKey(*typed);
    if (filtered.clearField)
        clear();
    switch (filtered.KeyAscii) {
    case 0:
        event->accept();
        return;
    case 8:
    case 27:
        LimitedEdit::keyPressEvent(event);
        return;
    default:
        // A digit, whatever modifiers came with it.
        insert(QString(QChar(filtered.KeyAscii)));
        event->accept();
        return;
    }
}

void DigitEdit::inputMethodEvent(QInputMethodEvent* event)
{
    event->ignore();
}

// The middle button pastes X11's selection.
void DigitEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    LimitedEdit::mousePressEvent(event);
}

void DigitEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    LimitedEdit::mouseReleaseEvent(event);
}

void DigitEdit::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void DigitEdit::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void DigitEdit::dropEvent(QDropEvent* event)
{
    event->ignore();
}

} // namespace kr572
