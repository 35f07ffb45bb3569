#pragma once

#include "ui/SmallDialog.h"

class QLineEdit;
class QPushButton;

namespace tarnwick {

// "ReEnter password": asks for a password a second time. The caller clears repassword, shows the
// dialog modally and compares. Only "OK" confirms: Enter and Escape do nothing, the close control
// gives Cancel.
class TcpForm1 : public SmallDialog {
    Q_OBJECT
public:
    explicit TcpForm1(QWidget* parent = nullptr);

    QLineEdit* repassword;
    QPushButton* Button1;

    void FormActivate() override;
    void Button1Click();
};

} // namespace tarnwick
