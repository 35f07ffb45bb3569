#include "ui/SmallDialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace tarnwick {

void SmallDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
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
