#include "ui/SmallDialog.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include <algorithm>

namespace tarnwick {

void PlaceCentred(QWidget& window) {
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    QRect frame(QPoint(), window.frameGeometry().size());
    frame.moveCenter(room.center());
    window.move(std::max(frame.left(), room.left()), std::max(frame.top(), room.top()));
}

void SmallDialog::setVisible(bool visible) {
    // Placed before the window is mapped, from the screen and the dialog's own size only: a window
    // moved once it is mapped lands where the window manager puts its frame, and the next showing
    // would start from there (each showing a title bar lower).
    if (visible && !isVisible()) {
        if (layout() != nullptr) {
            layout()->activate();
        }
        PlaceCentred(*this);
    }
    QDialog::setVisible(visible);
}

void SmallDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OnActivated();
}

} // namespace tarnwick
