/*
 * Builds a folder chooser for where a MOX file is written. A QFileSystemModel holding folders and
 * drive roots feeds the tree through FirstColumn, and indexes pass between the view and the model
 * with mapFromSource and mapToSource. Moving through the tree writes the native path into dstpath.
 * Picking a volume in drvbox jumps the tree to it, and each jump in the tree selects the matching
 * volume. m_shownFolder carries the folder between showings: done stores the current folder, and
 * FormActivate goes back to it.
 */
#include "ui/Unit2dir.h"

#include "ui/Accessible.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStorageInfo>
#include <QTreeView>

namespace tarnwick {
namespace {

// This proxy passes only column 0, the name, and hides the model's size, type and date columns.
class FirstColumn : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsColumn(int column, const QModelIndex& /*parent*/) const override { return column == 0; }
};

} // namespace

TFormDstPath::TFormDstPath(QWidget* parent)
    : SmallDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_model(new QFileSystemModel(this)), m_names(new FirstColumn(this)) {
    setObjectName(QStringLiteral("FormDstPath"));
    setWindowTitle(QStringLiteral("Choose destination path for MOX file"));

    // The model lists only folders and drive roots, without "." and "..", so only a folder can
    // become current.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());

    DirectoryLb = new QTreeView(this);
    DirectoryLb->setObjectName(QStringLiteral("DirectoryLb"));
    m_names->setSourceModel(m_model);
    DirectoryLb->setModel(m_names);
    DirectoryLb->setHeaderHidden(true);
    DirectoryLb->setMinimumSize(433, 201);

    Label1 = new QLabel(QStringLiteral("Choosen path:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    dstpath = new QLineEdit(this);
    dstpath->setObjectName(QStringLiteral("dstpath"));
    Label2 = new QLabel(QStringLiteral("Change disk"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    drvbox = new QComboBox(this);
    drvbox->setObjectName(QStringLiteral("drvbox"));
    drvbox->setMinimumWidth(145);
    NameForReaders(*DirectoryLb, QStringLiteral("Folders"), QStringLiteral("The folder the container is written to"));
    NameForReaders(*dstpath, QStringLiteral("Chosen path"));
    NameForReaders(*drvbox, QStringLiteral("Change disk"));
    QStringList mounted;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady()) {
            mounted.append(volume.rootPath());
        }
    }
    // DriveRoots puts the file system root first and drops duplicates.
    drvbox->addItems(DriveRoots(mounted));
    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setObjectName(QStringLiteral("OK"));
    // With no default button, Enter does not close the dialog.
    for (QPushButton* button : {Cancel, OK}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* layout = new QGridLayout(this);
    layout->addWidget(DirectoryLb, 0, 0, 1, 4);
    layout->addWidget(Label1, 1, 0, 1, 4);
    layout->addWidget(dstpath, 2, 0, 1, 4);
    layout->addWidget(Label2, 3, 0, 1, 4);
    layout->addWidget(drvbox, 4, 0);
    layout->setColumnStretch(1, 1);
    layout->addWidget(Cancel, 4, 2);
    layout->addWidget(OK, 4, 3);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The list starts at the folder that is current when the dialog is created.
    m_shownFolder = QDir::currentPath();
    // If the folder has no index yet, this call changes nothing, and FormActivate tries again when
    // the dialog is shown.
    SetCurrentFolder(m_shownFolder);

    // The selection model exists only after setModel, so this connection must come after it.
    connect(DirectoryLb->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFormDstPath::DirectoryLbChange);
    connect(drvbox, &QComboBox::activated, this, &TFormDstPath::drvboxChange);
    connect(OK, &QPushButton::clicked, this, &TFormDstPath::OKClick);
    connect(Cancel, &QPushButton::clicked, this, &TFormDstPath::CancelClick);
}

// For example, mounted {"/", "/home", "/home"} gives {"/", "/home"}, and an empty list gives
// {"/"}.
QStringList TFormDstPath::DriveRoots(const QStringList& mountedRoots) {
    // A container or chroot may list no volume at all: the root folder is always there.
    QStringList roots{QDir::rootPath()};
    for (const QString& root : mountedRoots) {
        if (!roots.contains(root)) {
            roots.append(root);
        }
    }
    return roots;
}

QString TFormDstPath::CurrentFolder() const {
    const QModelIndex current = DirectoryLb->currentIndex();
    // With no current item the result is empty, which done treats as nothing to remember.
    return current.isValid() ? m_model->filePath(m_names->mapToSource(current)) : QString();
}

void TFormDstPath::SetCurrentFolder(const QString& folder) {
    // cleanPath removes a trailing slash and resolves "..", so "/home/user/" becomes "/home/user"
    // before the lookup.
    const QModelIndex index = m_names->mapFromSource(m_model->index(QDir::cleanPath(folder)));
    if (!index.isValid()) {
        return;
    }
    // Every ancestor is expanded so the item is visible before scrollTo runs.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        DirectoryLb->expand(parent);
    }
    DirectoryLb->setCurrentIndex(index);
    DirectoryLb->scrollTo(index);
    SelectVolumeOf(folder);
}

void TFormDstPath::FormActivate() {
    SetCurrentFolder(m_shownFolder);
    // This refreshes dstpath even when setCurrentIndex kept the same item and emitted no
    // currentChanged.
    DirectoryLbChange();
}

void TFormDstPath::done(int result) {
    // The current folder is remembered whether the dialog is accepted or cancelled; an empty
    // result keeps the previous folder.
    if (const QString folder = CurrentFolder(); !folder.isEmpty()) {
        m_shownFolder = folder;
    }
    SmallDialog::done(result);
}

void TFormDstPath::DirectoryLbChange() {
    dstpath->setText(QDir::toNativeSeparators(CurrentFolder()));
}

void TFormDstPath::drvboxChange(int index) {
    if (index >= 0) {
        SetCurrentFolder(drvbox->itemText(index));
    }
}

void TFormDstPath::OKClick() {
    accept();
}

void TFormDstPath::CancelClick() {
    reject();
}

void TFormDstPath::SelectVolumeOf(const QString& folder) {
    // The root path is the mount point that holds the folder. findText returns -1 when drvbox does
    // not list that volume, and then the selection stays as it was.
    const int position = drvbox->findText(QStorageInfo(folder).rootPath());
    if (position >= 0) {
        drvbox->setCurrentIndex(position);
    }
}

} // namespace tarnwick
