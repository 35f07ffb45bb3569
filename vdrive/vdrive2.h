#pragma once

#include "ui/SmallDialog.h"

class QListWidget;
class QPushButton;

namespace tarnwick {

// "Choose one of the paths:": the caller fills lpaths, shows the dialog modally and on OK takes the
// selected line (there may be none). "OK" (the default button, so also Enter) and "Cancel" end it;
// Escape and the close control give Cancel.
class Tv001ch : public SmallDialog {
    Q_OBJECT
public:
    explicit Tv001ch(QWidget* parent = nullptr);

    QListWidget* lpaths;
    QPushButton* OK;
    QPushButton* Cancel;

    void FormActivate() override;
    void OKClick();
    void CancelClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tarnwick
