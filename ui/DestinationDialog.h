#pragma once

#include "ui/SmallDialog.h"

#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QSortFilterProxyModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace tarnwick {

// "Choose destination path for MOX file": a folder tree of the file system, the chosen path (which
// the user may also type, existing or not) and a chooser of the mounted volumes. The caller clears
// pathField, shows the dialog modally, clears pathField again on cancelButton and takes its text.
class DestinationDialog : public SmallDialog {
    Q_OBJECT
public:
    explicit DestinationDialog(QWidget* parent = nullptr);

    QTreeView* folderTree;
    QLabel* pathCaption;
    QLineEdit* pathField;
    QLabel* volumeCaption;
    QComboBox* volumeBox;
    QPushButton* cancelButton;
    QPushButton* okButton;

    // The folder list's current folder (no trailing separator unless it is a root).
    [[nodiscard]] QString CurrentFolder() const;
    // Makes an existing folder the list's current folder, opening the tree down to it.
    void SetCurrentFolder(const QString& folder);

    // The chooser's entries: the root folder first, then each mounted volume's root once.
    [[nodiscard]] static QStringList DriveRoots(const QStringList& mountedRoots);

    void OnActivated() override;
    void done(int result) override;
    void OnFolderChosen();
    void OnVolumeChosen(int index);
    void OnOkClicked();
    void OnCancelClicked();

private:
    void SelectVolumeOf(const QString& folder);

    QFileSystemModel* m_model;
    // The folder the list showed when the dialog was made or last closed, shown again at the next
    // showing. Kept as a path: the list's current row can move while the dialog is hidden, when the
    // model reads a folder again and its rows are replaced.
    QString m_shownFolder;
    // The model's first column, the folder names, alone: hidden columns would still reach a screen
    // reader as rows of nameless cells.
    QSortFilterProxyModel* m_names;
};

} // namespace tarnwick
