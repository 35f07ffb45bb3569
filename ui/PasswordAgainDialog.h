#pragma once

#include "ui/SmallDialog.h"

class QLineEdit;
class QPushButton;

namespace tarnwick {

// "ReEnter password": asks for a password a second time. The caller clears passwordAgainField, shows the
// dialog modally and compares. Only "OK" confirms: Enter and Escape do nothing, the close control
// gives Cancel.
class PasswordAgainDialog : public SmallDialog {
    Q_OBJECT
public:
    explicit PasswordAgainDialog(QWidget* parent = nullptr);

    QLineEdit* passwordAgainField;
    QPushButton* okButton;

    void OnActivated() override;
    void OnOkClicked();
};

} // namespace tarnwick
