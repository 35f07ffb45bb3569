/*
 * Builds the fixed-size "ReEnter password" dialog: one masked field above a right-aligned default
 * OK button. Focus goes into the field whenever the dialog is activated, and OK simply accepts.
 */
#include "ui/PasswordAgainDialog.h"

#include "ui/Accessible.h"
#include "ui/PasswordField.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

PasswordAgainDialog::PasswordAgainDialog(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("passwordAgainDialog"));
    setWindowTitle(QStringLiteral("ReEnter password"));

    passwordAgainField = new QLineEdit(this);
    passwordAgainField->setObjectName(QStringLiteral("passwordAgainField"));
    SetPasswordMasked(*passwordAgainField, true);
    NameForReaders(*passwordAgainField, QStringLiteral("Password again"),
                   QStringLiteral("The same password once more"));

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    // As the default button, OK is triggered by Enter typed in the field.
    okButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(passwordAgainField);
    layout->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, which the field's 273-pixel minimum
    // width widens.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    passwordAgainField->setMinimumWidth(273);

    connect(okButton, &QPushButton::clicked, this, &PasswordAgainDialog::OnOkClicked);
}

void PasswordAgainDialog::OnActivated() {
    // Putting focus in the field on activation lets typing start without a click.
    passwordAgainField->setFocus(Qt::OtherFocusReason);
}

void PasswordAgainDialog::OnOkClicked() {
    accept();
}

} // namespace tarnwick
