#pragma once

#include <QDialog>

namespace tarnwick {

// Centres the window's frame on the screen it is on, its title bar never above the screen's top.
void PlaceCentred(QWidget& window);

// A small modal dialog of the program: centred on the desktop each time it is shown, ended only by its
// buttons or its close control (Enter and Escape do nothing), and running OnActivated each time it
// is shown.
class SmallDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

    virtual void OnActivated() = 0;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tarnwick
