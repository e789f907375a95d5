#pragma once

#include <QLineEdit>

namespace kr572 {

// A single-line text box whose character limit binds the user's typing only: a text the program puts in is
// kept whole, and the user can then only shorten it until it fits the limit again.
class LimitedEdit : public QLineEdit {
    Q_OBJECT

public:
    LimitedEdit(int limit, QWidget* parent = nullptr);

    int limit() const { return limit_; }
    // Raises no event.
    void setProgramText(const QString& text);

private:
    void handleTextEdited(const QString& text);

    int limit_;
};

} // namespace kr572
