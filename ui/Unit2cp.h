#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tarnwick {

// "ReEnter password": asks for a password a second time. The caller clears repassword, shows the
// dialog modally and compares. Only "OK" confirms: Enter and Escape do nothing, the close control
// gives Cancel.
class TcpForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TcpForm1(QWidget* parent = nullptr);

    QLineEdit* repassword;
    QPushButton* Button1;

    void FormActivate();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tarnwick
