#pragma once

#include "ui/SmallDialog.h"

class QListWidget;
class QPushButton;

namespace tarnwick {

// "Choose one of the paths:": the caller fills pathList, shows the dialog modally and on okButton takes the
// selected line (there may be none). "okButton" (the default button, so also Enter) and "cancelButton" end it;
// Escape and the close control give cancelButton.
class ChoosePathDialog : public SmallDialog {
    Q_OBJECT
public:
    explicit ChoosePathDialog(QWidget* parent = nullptr);

    QListWidget* pathList;
    QPushButton* okButton;
    QPushButton* cancelButton;

    void OnActivated() override;
    void OnOkClicked();
    void OnCancelClicked();
};

} // namespace tarnwick
