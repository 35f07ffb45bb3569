/*
 * A fixed-size, buttonless dialog for typing one name. The constructor installs the dialog as the
 * line edit's event filter, so Enter typed in the edit accepts the dialog before the edit sees the
 * key. Escape reaching the dialog rejects it, and FormActivate puts the focus in the edit so
 * typing can begin at once.
 */
#include "vdrive/vdrive1.h"

#include "ui/Accessible.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tarnwick {

Tvdriveform1::Tvdriveform1(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("vdriveform1"));
    setWindowTitle(QStringLiteral("Enter name"));
    setFixedSize(243, 49);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(8, 16, 225, 21);
    NameForReaders(*Edit1, QStringLiteral("Name"), QStringLiteral("Enter accepts it, Escape cancels"));
    // Without this filter, Enter would go to the edit itself and the dialog would never hear it.
    Edit1->installEventFilter(this);
}

void Tvdriveform1::FormActivate() {
    Edit1->setFocus(Qt::OtherFocusReason);
}

void Tvdriveform1::Edit1KeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        accept();
    }
}

bool Tvdriveform1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        Edit1KeyDown(key);
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true consumes Enter, so the edit never gets it; other keys pass on to the
            // base filter and then to the edit.
            return true;
        }
    }
    return SmallDialog::eventFilter(watched, event);
}

void Tvdriveform1::keyPressEvent(QKeyEvent* event) {
    // Without buttons, Escape is the keyboard's only way out.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    SmallDialog::keyPressEvent(event);
}

} // namespace tarnwick
