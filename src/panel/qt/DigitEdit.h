#pragma once

#include "LimitedEdit.h"

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace kr572 {

// TimeSet and DateSet: their text goes to the clock unchanged, so nothing but typed digits may enter. Every
// typed character passes the key filter; paste, drag and drop and input methods are refused outright.
class DigitEdit : public LimitedEdit {
    Q_OBJECT

public:
    DigitEdit(int limit, QWidget* parent = nullptr);

    // The character code a key press types, as the key filter sees it; empty for keys that type nothing.
    static std::optional<int16_t> typedCharacter(const QKeyEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace kr572
