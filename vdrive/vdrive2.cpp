/*
 * A fixed-size dialog with a single-selection list of paths and two buttons. Each button's click
 * handler accepts or rejects the dialog, which ends a modal run with that result. FormActivate
 * gives the list the focus, so arrow keys move through the paths at once.
 */
#include "vdrive/vdrive2.h"

#include "ui/Accessible.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

namespace tarnwick {

Tv001ch::Tv001ch(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("v001ch"));
    setWindowTitle(QStringLiteral("Choose one of the paths:"));
    setFixedSize(482, 219);
    lpaths = new QListWidget(this);
    lpaths->setObjectName(QStringLiteral("lpaths"));
    lpaths->setGeometry(8, 8, 465, 177);
    // Single selection means at most one path can be selected when OK is pressed.
    lpaths->setSelectionMode(QAbstractItemView::SingleSelection);
    NameForReaders(*lpaths, QStringLiteral("Paths"));
    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setObjectName(QStringLiteral("OK"));
    OK->setGeometry(400, 192, 75, 25);
    // Being the default button lets QDialog's own Enter handling press it when no other button has
    // the focus.
    OK->setDefault(true);
    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setGeometry(312, 192, 75, 25);
    connect(OK, &QPushButton::clicked, this, &Tv001ch::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &Tv001ch::CancelClick);
}

void Tv001ch::FormActivate() {
    lpaths->setFocus(Qt::OtherFocusReason);
}

void Tv001ch::OKClick() {
    accept();
}

void Tv001ch::CancelClick() {
    reject();
}

void Tv001ch::keyPressEvent(QKeyEvent* event) {
    // Unlike the program's other small dialogs this one has a default button: Enter presses the
    // button that has the focus, else "OK"; Escape gives Cancel.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Calls QDialog's handler directly, passing over SmallDialog's handling for these three
        // keys only.
        QDialog::keyPressEvent(event);
        return;
    default:
        // Every other key, such as the arrows moving through the list, gets SmallDialog's usual
        // handling.
        SmallDialog::keyPressEvent(event);
    }
}

} // namespace tarnwick
