#pragma once

#include <QLineEdit>

namespace tarnwick {

// A text field that reports when the keyboard focus moves from it to another control of its window.
// The window losing activation (a dialog or another program coming to the front) or a popup menu
// opening is not an exit.
class ExitLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void Exit();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace tarnwick
