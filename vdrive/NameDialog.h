#pragma once

#include "ui/SmallDialog.h"

class QLineEdit;

namespace tarnwick {

// "Enter name": one line of text for the main file name or a new virtual folder. The caller empties
// nameField, shows the dialog modally and takes the text as typed on OK. Enter in the field gives OK;
// Escape and the close control give Cancel.
class NameDialog : public SmallDialog {
    Q_OBJECT
public:
    explicit NameDialog(QWidget* parent = nullptr);

    QLineEdit* nameField;

    void OnActivated() override;
    void OnNameKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tarnwick
