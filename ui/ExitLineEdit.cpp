/*
 * QLineEdit handles the focus loss first; Exit then follows for every reason except window
 * deactivation and popups.
 */
#include "ui/ExitLineEdit.h"

#include <QFocusEvent>

namespace tarnwick {

void ExitLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        emit Exit();
    }
}

} // namespace tarnwick
