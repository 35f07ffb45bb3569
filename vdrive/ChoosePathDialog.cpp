/*
 * Builds the fixed-size modal dialog from which one root path is picked: a single-selection list
 * above two push buttons, each button wired to end the modal run, OK with accept and Cancel with
 * reject. The caller fills the list before exec and reads its selection once exec returns.
 */
#include "vdrive/ChoosePathDialog.h"

#include "ui/Accessible.h"

#include <QListWidget>
#include <QPushButton>

namespace tarnwick {

ChoosePathDialog::ChoosePathDialog(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("choosePathDialog"));
    setWindowTitle(QStringLiteral("Choose one of the paths:"));
    setFixedSize(482, 219);
    pathList = new QListWidget(this);
    pathList->setObjectName(QStringLiteral("pathList"));
    pathList->setGeometry(8, 8, 465, 177);
    // SingleSelection keeps selectedItems to at most one line, which is why a caller can take its
    // first entry as the choice.
    pathList->setSelectionMode(QAbstractItemView::SingleSelection);
    NameForReaders(*pathList, QStringLiteral("Paths"));
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(400, 192, 75, 25);
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(312, 192, 75, 25);
    connect(okButton, &QPushButton::clicked, this, &ChoosePathDialog::OnOkClicked);
    connect(cancelButton, &QPushButton::clicked, this, &ChoosePathDialog::OnCancelClicked);
}

void ChoosePathDialog::OnActivated() {
    // The focus goes to the list rather than to a button, so the arrow keys move through the paths
    // at once and Enter still reaches the default OK button.
    pathList->setFocus(Qt::OtherFocusReason);
}

void ChoosePathDialog::OnOkClicked() {
    accept();
}

void ChoosePathDialog::OnCancelClicked() {
    reject();
}

} // namespace tarnwick
