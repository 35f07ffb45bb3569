#include "ui/SmallDialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>

namespace tarnwick {

void SmallDialog::setVisible(bool visible) {
    // Placed before the window is mapped, from the screen and the dialog's own size only: a window
    // moved once it is mapped lands where the window manager puts its frame, and the next showing
    // would start from there (each showing a title bar lower).
    if (visible && !isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            if (layout() != nullptr) {
                layout()->activate();
            }
            QRect frame(QPoint(), frameGeometry().size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QDialog::setVisible(visible);
}

void SmallDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void SmallDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog would accept on Enter and reject on Escape; these dialogs have no default button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace tarnwick
