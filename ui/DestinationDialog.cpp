/*
 * Builds the destination chooser: a folder tree over a file-system model cut down to its name
 * column, a path field and a volume chooser. SetCurrentFolder is the one path that moves the tree:
 * it opens the tree to the folder and selects that folder's volume. The tree's current-folder
 * signal copies the folder into pathField. The dialog remembers the last current folder in
 * m_shownFolder, set by done and restored by OnActivated. OK and Cancel only accept or reject; the
 * caller reads pathField.
 */
#include "ui/DestinationDialog.h"

#include "ui/Accessible.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStorageInfo>
#include <QTreeView>

namespace tarnwick {
namespace {

class FirstColumn : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Keeps only column 0, the names, and drops size, type and date.
    bool filterAcceptsColumn(int column, const QModelIndex& /*parent*/) const override { return column == 0; }
};

} // namespace

DestinationDialog::DestinationDialog(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_model(new QFileSystemModel(this)), m_names(new FirstColumn(this)) {
    setObjectName(QStringLiteral("destinationDialog"));
    setWindowTitle(QStringLiteral("Choose destination path for MOX file"));

    // Lists directories and drives only, without the . and .. entries.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    // Makes the model load the file system from the root, so any folder below it can be indexed.
    m_model->setRootPath(QDir::rootPath());

    folderTree = new QTreeView(this);
    folderTree->setObjectName(QStringLiteral("folderTree"));
    m_names->setSourceModel(m_model);
    folderTree->setModel(m_names);
    folderTree->setHeaderHidden(true);
    folderTree->setMinimumSize(433, 201);

    pathCaption = new QLabel(QStringLiteral("Choosen path:"), this);
    pathCaption->setObjectName(QStringLiteral("pathCaption"));
    pathField = new QLineEdit(this);
    pathField->setObjectName(QStringLiteral("pathField"));
    volumeCaption = new QLabel(QStringLiteral("Change disk"), this);
    volumeCaption->setObjectName(QStringLiteral("volumeCaption"));
    volumeBox = new QComboBox(this);
    volumeBox->setObjectName(QStringLiteral("volumeBox"));
    volumeBox->setMinimumWidth(145);
    NameForReaders(*folderTree, QStringLiteral("Folders"), QStringLiteral("The folder the container is written to"));
    NameForReaders(*pathField, QStringLiteral("Chosen path"));
    NameForReaders(*volumeBox, QStringLiteral("Change disk"));
    QStringList mounted;
    // Volumes that are invalid or not ready are left out of the chooser.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady()) {
            mounted.append(volume.rootPath());
        }
    }
    volumeBox->addItems(DriveRoots(mounted));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    // Enter presses "OK", or "Cancel" when it has the focus; Escape is "Cancel".
    okButton->setDefault(true);

    auto* layout = new QGridLayout(this);
    layout->addWidget(folderTree, 0, 0, 1, 4);
    layout->addWidget(pathCaption, 1, 0, 1, 4);
    layout->addWidget(pathField, 2, 0, 1, 4);
    layout->addWidget(volumeCaption, 3, 0, 1, 4);
    layout->addWidget(volumeBox, 4, 0);
    // The stretching empty column 1 pushes Cancel and OK to the right edge.
    layout->setColumnStretch(1, 1);
    layout->addWidget(cancelButton, 4, 2);
    layout->addWidget(okButton, 4, 3);
    // The window keeps its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The list starts at the folder that is current when the dialog is created.
    m_shownFolder = QDir::currentPath();
    // This runs before the tree's signal is connected, so pathField stays empty until
    // OnFolderChosen runs, as OnActivated calls it.
    SetCurrentFolder(m_shownFolder);

    connect(folderTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DestinationDialog::OnFolderChosen);
    connect(volumeBox, &QComboBox::activated, this, &DestinationDialog::OnVolumeChosen);
    connect(okButton, &QPushButton::clicked, this, &DestinationDialog::OnOkClicked);
    connect(cancelButton, &QPushButton::clicked, this, &DestinationDialog::OnCancelClicked);
}

// For example, mounted ["/", "/media/usb"] gives ["/", "/media/usb"], and an empty list gives
// ["/"].
QStringList DestinationDialog::DriveRoots(const QStringList& mountedRoots) {
    // A container or chroot may list no volume at all: the root folder is always there.
    QStringList roots{QDir::rootPath()};
    for (const QString& root : mountedRoots) {
        if (!roots.contains(root)) {
            roots.append(root);
        }
    }
    return roots;
}

QString DestinationDialog::CurrentFolder() const {
    const QModelIndex current = folderTree->currentIndex();
    // Maps the view's proxy row back to the file-system model, and gives an empty string when
    // nothing is current.
    return current.isValid() ? m_model->filePath(m_names->mapToSource(current)) : QString();
}

void DestinationDialog::SetCurrentFolder(const QString& folder) {
    // cleanPath makes "/home/x/" match "/home/x"; a path the model cannot index changes nothing,
    // not even the volume chooser.
    const QModelIndex index = m_names->mapFromSource(m_model->index(QDir::cleanPath(folder)));
    if (!index.isValid()) {
        return;
    }
    // Expands every ancestor so that the row is visible before it is scrolled to.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        folderTree->expand(parent);
    }
    folderTree->setCurrentIndex(index);
    folderTree->scrollTo(index);
    SelectVolumeOf(folder);
}

void DestinationDialog::OnActivated() {
    // The tree's current row may have moved while the dialog was hidden, so the stored path is
    // selected again before pathField is refilled.
    SetCurrentFolder(m_shownFolder);
    OnFolderChosen();
}

void DestinationDialog::done(int result) {
    // Stored on both accept and reject; an empty folder leaves the earlier one in place.
    if (const QString folder = CurrentFolder(); !folder.isEmpty()) {
        m_shownFolder = folder;
    }
    SmallDialog::done(result);
}

void DestinationDialog::OnFolderChosen() {
    pathField->setText(QDir::toNativeSeparators(CurrentFolder()));
}

void DestinationDialog::OnVolumeChosen(int index) {
    // An index of -1 means no entry, so it is ignored.
    if (index >= 0) {
        SetCurrentFolder(volumeBox->itemText(index));
    }
}

void DestinationDialog::OnOkClicked() {
    accept();
}

void DestinationDialog::OnCancelClicked() {
    reject();
}

void DestinationDialog::SelectVolumeOf(const QString& folder) {
    // QStorageInfo finds the volume that holds the folder, and the chooser changes only if that
    // volume's root is listed.
    const int position = volumeBox->findText(QStorageInfo(folder).rootPath());
    if (position >= 0) {
        volumeBox->setCurrentIndex(position);
    }
}

} // namespace tarnwick
