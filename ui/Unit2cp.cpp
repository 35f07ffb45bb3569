/*
 * Builds the "ReEnter password" dialog: a masked line edit above a right-aligned OK button, with
 * the dialog sized to fit them. The dialog is accepted only by clicking OK. FormActivate puts the
 * focus back in the edit, so typing starts there.
 */
#include "ui/Unit2cp.h"

#include "ui/Accessible.h"
#include "ui/PasswordField.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

TcpForm1::TcpForm1(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("cpForm1"));
    setWindowTitle(QStringLiteral("ReEnter password"));

    repassword = new QLineEdit(this);
    repassword->setObjectName(QStringLiteral("repassword"));
    SetPasswordMasked(*repassword, true);
    NameForReaders(*repassword, QStringLiteral("Password again"), QStringLiteral("The same password once more"));

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // The button is neither auto-default nor default, so pressing Enter in the field does not
    // trigger OK.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(repassword);
    layout->addLayout(buttons);
    // The dialog takes its size from the widgets and cannot be resized, so the field's minimum
    // width also sets the dialog's width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    repassword->setMinimumWidth(273);

    connect(Button1, &QPushButton::clicked, this, &TcpForm1::Button1Click);
}

void TcpForm1::FormActivate() {
    repassword->setFocus(Qt::OtherFocusReason);
}

void TcpForm1::Button1Click() {
    accept();
}

} // namespace tarnwick
