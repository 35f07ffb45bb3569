/*
 * Builds the fixed-size one-line name dialog and routes the field's key presses through the
 * dialog's own event filter: Return or Enter accepts the dialog, and every other key goes on to
 * the field as usual.
 */
#include "vdrive/NameDialog.h"

#include "ui/Accessible.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tarnwick {

NameDialog::NameDialog(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("nameDialog"));
    setWindowTitle(QStringLiteral("Enter name"));
    setFixedSize(243, 49);
    nameField = new QLineEdit(this);
    nameField->setObjectName(QStringLiteral("nameField"));
    nameField->setGeometry(8, 16, 225, 21);
    NameForReaders(*nameField, QStringLiteral("Name"), QStringLiteral("Enter accepts it, Escape cancels"));
    // The dialog filters its own field's events, which lets it catch Enter before the line edit
    // handles it.
    nameField->installEventFilter(this);
}

void NameDialog::OnActivated() {
    nameField->setFocus(Qt::OtherFocusReason);
}

void NameDialog::OnNameKey(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        accept();
    }
}

bool NameDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        OnNameKey(key);
        // Return and Enter are consumed after accepting, so the field never sees them; any other
        // key, and any event of another object, falls through to the base filter and on to its
        // target.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            return true;
        }
    }
    return SmallDialog::eventFilter(watched, event);
}

} // namespace tarnwick
