#pragma once

#include "ui/SmallDialog.h"

class QLineEdit;
class QPushButton;

namespace tarnwick {

// "ReEnter password": asks for a password a second time. The caller clears passwordAgainField, shows the
// dialog modally and compares. "OK" (also Enter) confirms; the close control (also Escape) is Cancel.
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
