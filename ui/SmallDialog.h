#pragma once

#include <QDialog>

namespace tarnwick {

// Centres the window's frame on the screen it is on, its title bar never above the screen's top.
void PlaceCentred(QWidget& window);

// A small modal dialog of the program: centred on the desktop each time it is shown and running
// OnActivated each time it is shown. Enter presses the focused button, else the default button;
// Escape is the close control, which every such dialog treats as its Cancel.
class SmallDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

    virtual void OnActivated() = 0;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace tarnwick
