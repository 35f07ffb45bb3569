/*
 * Runs the two-pane drag and drop window in which a set of files is gathered from the disk for
 * packing into a container, or rows of a container's set are extracted back to disk. The left pane
 * lists the process's working directory, which every change of folder moves with chdir; the right
 * pane lists the current folder of the virtual set held in m_multiFile. Right-button drags are
 * followed by an application-wide event filter from BeginTracking to EndTracking, which hands the
 * selected rows to DropOnSetPane, DropOnDiskPane or DropOnTrash. Drops run under a DropSession
 * that disables the window while GoOn pumps events, and every change ends by listing both panes
 * again.
 */
#include "vdrive/VirtualDriveWindow.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/Text.h"
#include "pack/EntryNames.h"
#include "ui/Accessible.h"
#include "ui/Dialogs.h"
#include "vdrive/ChoosePathDialog.h"
#include "vdrive/Listing.h"
#include "vdrive/NameDialog.h"
#include "vdrive/PaneAccessible.h"

#include <QAbstractTableModel>
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace tarnwick {
namespace {

// Names and paths are kept as raw bytes everywhere; these two convert between those bytes and Qt
// text with the file name encoding QFile uses for the local file system.
QString FromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string ToBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString Quoted(const std::string& name) {
    return QLatin1Char('"') + FromBytes(name) + QLatin1Char('"');
}

// A sunken, framed one-line label used for every title and status line of the window.
QLabel* StatusLine(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text keeps a file name holding markup characters from being shown as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setIndent(2);
    return label;
}

// Marks a name cell whose row can't be used; the reason is its tooltip.
constexpr int kRefusedRole = Qt::UserRole + 1;

// Folders drawn bold; in the real pane every name holding ".mox" drawn red, so containers stand out;
// in either pane a name that can't be used drawn red.
class PaneDelegate : public QStyledItemDelegate {
public:
    PaneDelegate(bool realPane, QObject* parent) : QStyledItemDelegate(parent), m_realPane(realPane) {}

    // The base delegate paints the cell first; for the name column the name is then painted over
    // by filling the cell with the background of its selection state and drawing the text again.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != 0) {
            return;
        }
        const QString name = index.data().toString();
        // The kind is read from column 1 of the same row, since only that column tells folders
        // from files.
        const QString kind = index.siblingAtColumn(1).data().toString();
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const QBrush background = selected ? option.palette.highlight() : option.palette.base();
        const QColor text = selected ? option.palette.highlightedText().color() : option.palette.text().color();
        // The redrawn text is offset by 2 pixels from the cell's top left.
        const QRect at = option.rect.adjusted(2, 2, 0, 0);
        constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
        painter->save();
        // A folder's name is redrawn bold in the normal text colour of its selection state.
        if (kind.contains(QLatin1String(kDirKind))) {
            painter->fillRect(option.rect, background);
            QFont bold = option.font;
            bold.setBold(true);
            painter->setFont(bold);
            painter->setPen(text);
            painter->drawText(at, kFlags, name);
        }
        // This pass runs after the bold one, so a folder whose name contains ".mox" or is refused
        // ends up red in the normal font.
        if ((m_realPane && name.toLower().contains(QLatin1String(".mox"))) || index.data(kRefusedRole).toBool()) {
            painter->fillRect(option.rect, background);
            painter->setFont(option.font);
            painter->setPen(Qt::red);
            painter->drawText(at, kFlags, name);
        }
        painter->restore();
    }

private:
    bool m_realPane;
};

} // namespace

// The rows of a pane: names and kinds as the listing gave them, a cell's text made only when it is
// drawn or read. A pane of 100,000 rows holds their bytes, not two item objects per row.
class PaneRows : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The reset brackets the swap of the row data, so the view and the accessible table drop every
    // index and cell they hold before the new rows are read.
    void Reset(std::vector<std::string> names, std::vector<std::string> kinds,
               const std::function<std::string(const std::string&, const std::string&)>& refusal) {
        beginResetModel();
        m_names = std::move(names);
        m_kinds = std::move(kinds);
        // Kinds are cut or padded to the number of names, so every listed row has a kind to read.
        m_kinds.resize(m_names.size());
        m_refusals.clear();
        // The refusal callback, when there is one, is asked once per row here, not on every paint;
        // only a non-empty reason is stored.
        for (std::size_t row = 0; refusal && row < m_names.size(); ++row) {
            if (std::string why = refusal(m_names[row], m_kinds[row]); !why.empty()) {
                m_refusals.emplace(row, std::move(why));
            }
        }
        endResetModel();
    }

    // The name and kind of row; empty for the blank row or none.
    [[nodiscard]] std::string Name(int row) const { return Listed(row) ? m_names[static_cast<std::size_t>(row)] : ""; }
    [[nodiscard]] std::string Kind(int row) const { return Listed(row) ? m_kinds[static_cast<std::size_t>(row)] : ""; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // An empty listing still shows one blank row, which has no name or kind; for instance zero
        // names give rowCount 1, and that row answers only the accessible text "empty".
        return parent.isValid() ? 0 : std::max(static_cast<int>(m_names.size()), 1);
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override {
        const int row = index.row();
        if (!index.isValid() || !Listed(row)) {
            // The blank row of an empty listing is named, or a screen reader would land on silence.
            return index.isValid() && role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("empty")) : QVariant();
        }
        const auto at = static_cast<std::size_t>(row);
        // The size column has display text only, made from the kind string as given.
        if (index.column() == 1) {
            return role == Qt::DisplayRole ? QVariant(QString::fromStdString(m_kinds[at])) : QVariant();
        }
        const auto refused = m_refusals.find(at);
        switch (role) {
        case Qt::DisplayRole:
            // Names are decoded from their stored bytes only when a view or a reader asks for
            // them.
            return FromBytes(m_names[at]);
        case kRefusedRole:
            return refused != m_refusals.end();
        case Qt::ToolTipRole:
            return refused != m_refusals.end() ? QVariant(FromBytes(refused->second)) : QVariant();
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Hidden, the header still names the columns for a screen reader walking the rows.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            // Column 0 is headed "Name" and column 1 "Size"; other roles and the vertical header
            // keep the base model's answers.
            return section == 0 ? QStringLiteral("Name") : QStringLiteral("Size");
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    [[nodiscard]] bool Listed(int row) const { return row >= 0 && static_cast<std::size_t>(row) < m_names.size(); }

    std::vector<std::string> m_names;
    std::vector<std::string> m_kinds;
    // The reasons of the rows that can't be used, by row.
    std::unordered_map<std::size_t, std::string> m_refusals;
};

namespace {

// Screen readers reach the panes through a table interface of our own (see PaneAccessible.h).
QAccessibleInterface* PaneAccessibleFactory(const QString& className, QObject* object) {
    // Qt asks each installed factory with the object's class name; only a VDriveGrid gets the pane
    // table, and null lets Qt build its own interface for anything else.
    if (className == QLatin1String(VDriveGrid::staticMetaObject.className())) {
        return NewPaneAccessible(static_cast<VDriveGrid*>(object));
    }
    return nullptr;
}

} // namespace

VDriveGrid::VDriveGrid(QWidget* parent) : QTableView(parent), m_rows(new PaneRows(this)) {
    // A function-local static is set up once per process, so the factory is installed once however
    // many grids are built.
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(&PaneAccessibleFactory);
        return true;
    }();
    setModel(m_rows);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(false);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Users select one block of rows, which SelectedBlock reads back as its top and bottom row.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    setAcceptDrops(false);
}

std::string VDriveGrid::RowName(int row) const {
    return m_rows->Name(row);
}

std::string VDriveGrid::RowKind(int row) const {
    return m_rows->Kind(row);
}

void VDriveGrid::Fill(std::vector<std::string> names, std::vector<std::string> kinds) {
    m_rows->Reset(std::move(names), std::move(kinds), rowRefusal);
    // After a refill the current cell is put on the first row, which is the blank row when the
    // listing is empty.
    setCurrentCell(0, 0);
}

int VDriveGrid::rowCount() const {
    return m_rows->rowCount();
}

int VDriveGrid::columnCount() const {
    return m_rows->columnCount();
}

int VDriveGrid::currentRow() const {
    return currentIndex().row();
}

void VDriveGrid::setCurrentCell(int row, int column) {
    setCurrentIndex(m_rows->index(row, column));
}

void VDriveGrid::setCurrentCell(int row, int column, QItemSelectionModel::SelectionFlags command) {
    // The flags let a caller move the current cell without touching the selection, as GoBackTo
    // does with NoUpdate.
    selectionModel()->setCurrentIndex(m_rows->index(row, column), command);
}

void VDriveGrid::SelectBlock(int top, int bottom) {
    // The block spans every column, so whole rows are selected as the user would select them.
    selectionModel()->select(QItemSelection(m_rows->index(top, 0), m_rows->index(bottom, columnCount() - 1)),
                             QItemSelectionModel::Select);
}

// Spans all selected ranges from the highest top to the lowest bottom; ranges covering rows 3–5
// and 8–9 give (3, 9).
std::pair<int, int> VDriveGrid::SelectedBlock() const {
    const QItemSelection ranges = selectionModel()->selection();
    // With nothing selected the current row stands for the block; when there is no current index
    // that row is -1, which callers treat as no selection.
    if (ranges.isEmpty()) {
        return {currentRow(), currentRow()};
    }
    int top = ranges.front().top();
    int bottom = ranges.front().bottom();
    for (const QItemSelectionRange& range : ranges) {
        top = std::min(top, range.top());
        bottom = std::max(bottom, range.bottom());
    }
    return {top, bottom};
}

VDriveGrid::Place VDriveGrid::Where() const {
    // A place is kept by row names, not row numbers, because a refill can move every row.
    Place place{RowName(currentRow()), {}};
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        place.selected.push_back(RowName(index.row()));
    }
    return place;
}

void VDriveGrid::GoBackTo(const Place& place) {
    // Every row's name looked up once: a drop of a whole folder comes back to as many selected rows
    // as the folder has, and a search of the rows for each was quadratic (minutes for 100,000).
    std::unordered_map<std::string, int> rows;
    rows.reserve(static_cast<std::size_t>(rowCount()));
    // Each name is stored with its row; emplace never overwrites, so a name that appears twice is
    // found at its first row.
    for (int row = 0; row < rowCount(); ++row) {
        // The first row of a name is the one found.
        rows.emplace(RowName(row), row);
    }
    const auto rowNamed = [&rows](const std::string& name) {
        // The blank row's empty name is never looked up, so a selection of it does not come back.
        const auto found = name.empty() ? rows.end() : rows.find(name);
        return found != rows.end() ? found->second : -1;
    };
    if (const int current = rowNamed(place.current); current >= 0) {
        // NoUpdate moves the current cell without touching the selection, which is rebuilt below.
        setCurrentCell(current, 0, QItemSelectionModel::NoUpdate);
        scrollTo(model()->index(current, 0));
    }
    std::vector<int> chosen;
    for (const std::string& name : place.selected) {
        if (const int row = rowNamed(name); row >= 0) {
            chosen.push_back(row);
        }
    }
    // Neighbouring rows go back as one range each.
    std::sort(chosen.begin(), chosen.end());
    // The rows are gathered into one selection and applied in a single call instead of row by row.
    QItemSelection selection;
    for (std::size_t first = 0, last = 0; first < chosen.size(); first = ++last) {
        // Extends the run while the next row is the same or one further; rows 2, 3, 4 and 7 give
        // the ranges 2–4 and 7–7, and a row found twice stays in its run.
        while (last + 1 < chosen.size() && chosen[last + 1] <= chosen[last] + 1) {
            ++last;
        }
        selection.select(model()->index(chosen[first], 0), model()->index(chosen[last], columnCount() - 1));
    }
    // ClearAndSelect replaces whatever selection the refill left with the restored rows.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void VDriveGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The left press point is kept to measure how far a left-button drag has moved.
        m_leftPress = event->position().toPoint();
    }
    // The right button never changes the selection: it drags the selection as it stands.
    if (event->button() == Qt::RightButton) {
        // The right press is accepted and kept from the view, which is how the selection stays as
        // it is.
        event->accept();
        if (onRightPress) {
            // The global position lets the window measure the drag against any widget of the
            // program.
            onRightPress(*this, event->globalPosition().toPoint());
        }
        return;
    }
    QTableView::mousePressEvent(event);
}

void VDriveGrid::mouseMoveEvent(QMouseEvent* event) {
    // Once a left drag covers the platform's start-drag distance, the callback fires once for that
    // press; resetting the point keeps later moves from firing it again.
    if (m_leftPress && (event->buttons() & Qt::LeftButton) != 0 &&
        (event->position().toPoint() - *m_leftPress).manhattanLength() >= QApplication::startDragDistance()) {
        m_leftPress.reset();
        if (onLeftDrag) {
            onLeftDrag(*this);
        }
    }
    QTableView::mouseMoveEvent(event);
}

void VDriveGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_leftPress.reset();
    }
    QTableView::mouseReleaseEvent(event);
}

void VDriveGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    // The base handler runs first so the clicked row is current and selected before the callback
    // reads it.
    if (event->button() == Qt::LeftButton && onDoubleClick) {
        onDoubleClick(*this);
    }
}

void VDriveGrid::keyPressEvent(QKeyEvent* event) {
    // Return and Enter go to the window's callback instead of the view's own key handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (onEnter) {
            onEnter(*this);
        }
        return;
    }
    QTableView::keyPressEvent(event);
}

void VDriveGrid::dragEnterEvent(QDragEnterEvent* event) {
    // Desktop drags are offered a drop only when the window's test accepts their data; the test is
    // repeated on every move because it can change while the drag goes on, for instance when a
    // drop starts.
    if (acceptsDesktop && acceptsDesktop(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void VDriveGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDesktop && acceptsDesktop(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void VDriveGrid::dropEvent(QDropEvent* event) {
    // The test is asked again at the drop itself, so data refused during the drag is never handed
    // on.
    if (!acceptsDesktop || !acceptsDesktop(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (onDesktopDrop) {
        onDesktopDrop(*event->mimeData());
    }
}

VirtualDriveWindow::VirtualDriveWindow(WindowOperations& ops, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      m_ops(ops) {
    setObjectName(QStringLiteral("virtualDriveWindow"));
    setWindowTitle(QStringLiteral("Drag&Drop drives: MOXDisk<->RealDisk"));
    // The window is modal, so the program's other windows take no input while it is open.
    setModal(true);
    resize(589, 425);

    mainMenuBar = new QMenuBar(this);
    mainMenuBar->setObjectName(QStringLiteral("mainMenuBar"));
    mainMenu = mainMenuBar->addMenu(QStringLiteral("&Main"));
    mainMenu->setObjectName(QStringLiteral("mainMenu"));
    nameContainerAction = mainMenu->addAction(QStringLiteral("Main file name"));
    nameContainerAction->setObjectName(QStringLiteral("nameContainerAction"));
    makeFolderAction = mainMenu->addAction(QStringLiteral("Virtual MakeDir"));
    makeFolderAction->setObjectName(QStringLiteral("makeFolderAction"));
    processAllAction = mainMenu->addAction(QStringLiteral("Process all"));
    processAllAction->setObjectName(QStringLiteral("processAllAction"));
    cancelAction = mainMenu->addAction(QStringLiteral("Cancel"));
    cancelAction->setObjectName(QStringLiteral("cancelAction"));
    pathsMenu = mainMenuBar->addMenu(QStringLiteral("&Paths"));
    pathsMenu->setObjectName(QStringLiteral("pathsMenu"));
    setRootPathAction = pathsMenu->addAction(QStringLiteral("Set root path"));
    setRootPathAction->setObjectName(QStringLiteral("setRootPathAction"));
    setNearestAction = pathsMenu->addAction(QStringLiteral("Set nearest"));
    setNearestAction->setObjectName(QStringLiteral("setNearestAction"));

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(mainMenuBar);
    layout->addWidget(m_client);

    diskPaneTitle = StatusLine(QStringLiteral("Real disk structure"), "diskPaneTitle", m_client);
    diskPane = new VDriveGrid(m_client);
    diskPane->setObjectName(QStringLiteral("diskPane"));
    diskPane->setItemDelegate(new PaneDelegate(true, diskPane));
    diskPaneStatus = StatusLine(QString(), "diskPaneStatus", m_client);
    setPaneTitle = StatusLine(QStringLiteral("Virtual MOX structure"), "setPaneTitle", m_client);
    setPane = new VDriveGrid(m_client);
    setPane->setObjectName(QStringLiteral("setPane"));
    setPane->setItemDelegate(new PaneDelegate(false, setPane));
    // Desktop drops arrive at the viewport, which QAbstractScrollArea hands on to the grid's own
    // drag and drop handlers; both the viewport and the grid must accept drops.
    setPane->setAcceptDrops(true);
    setPane->viewport()->setAcceptDrops(true);
    setPaneStatus = StatusLine(QString(), "setPaneStatus", m_client);
    NameForReaders(
        *diskPane, QStringLiteral("Real drive"),
        QStringLiteral("A folder of the disk; drag rows with the right mouse button onto the virtual drive"));
    NameForReaders(*setPane, QStringLiteral("Virtual MOX-drive"), QStringLiteral("The set in the container"));
    volumeBox = new QComboBox(m_client);
    volumeBox->setObjectName(QStringLiteral("volumeBox"));
    rootPathCaption = new QLabel(QStringLiteral("mox root path:"), m_client);
    rootPathCaption->setObjectName(QStringLiteral("rootPathCaption"));
    rootPathField = new QLineEdit(m_client);
    rootPathField->setObjectName(QStringLiteral("rootPathField"));
    rootPathField->setReadOnly(true);
    NameForReaders(*volumeBox, QStringLiteral("Drive"), QStringLiteral("The mounted volume the real drive shows"));
    NameForReaders(*rootPathField, QStringLiteral("mox root path"),
                   QStringLiteral("The folder the stored paths start from"));
    trashArea = new QLabel(QStringLiteral("Drop garbage here"), m_client);
    trashArea->setObjectName(QStringLiteral("trashArea"));
    trashArea->setAlignment(Qt::AlignCenter);
    trashArea->setFrameStyle(QFrame::Box | QFrame::Raised);
    bottomStatus = StatusLine(QString(), "bottomStatus", m_client);

    // Both small dialogs are made once with this window as parent and reused for each question.
    nameDialog = new NameDialog(this);
    choosePathDialog = new ChoosePathDialog(this);

    for (VDriveGrid* grid : {diskPane, setPane}) {
        // A right press on either pane starts tracking a drag of that pane's selection.
        grid->onRightPress = [this](VDriveGrid& source, const QPoint& at) { BeginTracking(source, at); };
        // A left drag does nothing but show, once, the hint to use the right button.
        grid->onLeftDrag = [this](VDriveGrid&) { HintRightButton(); };
        QFont font = grid->font();
        font.setPointSize(8);
        grid->setFont(font);
        // The rows are fixed at 16 pixels; the minimum section size of 1 keeps the header from
        // enforcing a larger minimum than that default.
        grid->verticalHeader()->setMinimumSectionSize(1);
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        grid->verticalHeader()->setDefaultSectionSize(16);
    }
    // A double-click acts on the top row of the selection, which after the base handler holds the
    // clicked row.
    diskPane->onDoubleClick = [this](VDriveGrid& grid) { EnterRealRow(grid.SelectedBlock().first); };
    diskPane->onEnter = [this](VDriveGrid& grid) { EnterRealRow(grid.currentRow()); };
    setPane->onDoubleClick = [this](VDriveGrid& grid) { EnterVirtualRow(grid.SelectedBlock().first); };
    setPane->onEnter = [this](VDriveGrid& grid) { EnterVirtualRow(grid.currentRow()); };
    setPane->acceptsDesktop = [this](const QMimeData& mime) { return AcceptsDesktop(mime); };
    // Marked while gathering: the packer would leave the row out of the container.
    setPane->rowRefusal = [this](const std::string& name, const std::string&) {
        // The ".." row is never refused, and nothing is refused while extracting.
        return !ExtractMode && name != ".." && !NameCanBeStored(name) ? std::string(kUnstorableNameReason)
                                                                      : std::string();
    };
    // Each URL is turned into a local path; AcceptsDesktop has already required every URL to be a
    // local file.
    setPane->onDesktopDrop = [this](const QMimeData& mime) {
        QStringList paths;
        for (const QUrl& url : mime.urls()) {
            paths << url.toLocalFile();
        }
        DesktopDrop(paths);
    };

    connect(nameContainerAction, &QAction::triggered, this, &VirtualDriveWindow::NameContainer);
    connect(makeFolderAction, &QAction::triggered, this, &VirtualDriveWindow::MakeVirtualFolder);
    connect(processAllAction, &QAction::triggered, this, &VirtualDriveWindow::ProcessAll);
    connect(cancelAction, &QAction::triggered, this, &VirtualDriveWindow::Cancel);
    connect(setRootPathAction, &QAction::triggered, this, &VirtualDriveWindow::SetRootPath);
    connect(setNearestAction, &QAction::triggered, this, &VirtualDriveWindow::SetNearestRootPath);
    connect(volumeBox, &QComboBox::activated, this, &VirtualDriveWindow::OnVolumeChosen);
    // The client area's resizes are caught in eventFilter, which lays the panes out again.
    m_client->installEventFilter(this);
}

VirtualDriveWindow::~VirtualDriveWindow() {
    // Ends any tracking so the application-wide filter is removed and the override cursor restored
    // before the window goes away.
    EndTracking(QPoint(), false);
}

bool VirtualDriveWindow::ExecutePack() {
    ExtractMode = false;
    // Without an unpacker DropOnDiskPane returns at once, so nothing can be extracted while
    // packing.
    m_unzip = nullptr;
    setWindowState(windowState() | Qt::WindowMaximized);
    // Only ProcessAll accepts the window, so true means the pack list has been filled.
    return exec() == QDialog::Accepted;
}

void VirtualDriveWindow::ExecuteExtract(Unpacker& unzip) {
    ExtractMode = true;
    m_unzip = &unzip;
    setWindowState(windowState() | Qt::WindowMaximized);
    exec();
    // The unpacker is forgotten once the window ends, so no pointer to it outlives this call.
    m_unzip = nullptr;
}

void VirtualDriveWindow::CancelFromOwner() {
    // m_closing is set first: AskName and ChooseRootPath check it after their dialog is rejected,
    // and GoOn stops a running drop on it.
    m_closing = true;
    EndTracking(QPoint(), false);
    // Open child dialogs are rejected before the window itself, so their nested event loops end
    // first.
    for (QDialog* dialog : {static_cast<QDialog*>(nameDialog), static_cast<QDialog*>(choosePathDialog)}) {
        if (dialog->isVisible()) {
            dialog->reject();
        }
    }
    if (isVisible()) {
        reject();
    }
}

void VirtualDriveWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Every showing starts from a fresh state, since OnActivated clears the set and lists both
    // panes.
    OnActivated();
}

void VirtualDriveWindow::keyPressEvent(QKeyEvent* event) {
    // Escape is "Cancel": it stops a drop in progress, or asks before the window ends; an extraction
    // ends by closing, there is nothing to ask. A stray Enter does nothing.
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        if (ExtractMode && !m_inDrop) {
            reject();
        } else {
            Cancel();
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter is consumed here so QDialog's own default-button handling never runs.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void VirtualDriveWindow::closeEvent(QCloseEvent* event) {
    // The frame throws a gathered set away only when the user agrees, as "Cancel" does.
    if (!ExtractMode && !m_closing && isVisible() && HasGatheredSet() &&
        !Dialogs::AskYesNo(this, QStringLiteral("Cancel ?"))) {
        // Ignoring the close event keeps the window open when the user declines.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void VirtualDriveWindow::OnActivated() {
    // Each showing clears the set, its main file name, the pack list and the root path, so nothing
    // of the last run carries over.
    m_closing = false;
    m_rightButtonHinted = false;
    m_multiFile.Clear();
    m_multiFile.SetMainFile(std::string());
    m_lister.FilesList().clear();
    RootPath.clear();
    if (m_applyFont) {
        m_applyFont(*diskPane);
        m_applyFont(*setPane);
    }
    rootPathField->clear();
    bottomStatus->clear();
    // While extracting, the set is loaded from the archive's directory; on failure the window
    // still opens, with an empty set.
    if (ExtractMode && m_unzip != nullptr && !m_multiFile.LoadFromArchive(*m_unzip, m_ops)) {
        Dialogs::Message(this, QStringLiteral("The archive's directory cannot be read."));
    }
    ArrangePanels();
    if (!m_startFolder.empty() && ::chdir(m_startFolder.c_str()) != 0) {
        // The start folder vanished: the real pane shows wherever the process stands.
    }
    // The volumes are filled before RefreshPanes, because ShowCurrentDrive picks the current entry
    // among them.
    FillDrives();
    RefreshPanes();
}

void VirtualDriveWindow::OnResized() {
    ArrangePanels();
}

void VirtualDriveWindow::ArrangePanels() {
    const int width = m_client->width();
    const int height = m_client->height();
    // Each title and status line is one font line plus 6 pixels; the band under the panes holds
    // the volume box, root path field and trash area.
    const int line = fontMetrics().height() + 6;
    const int field = std::max(volumeBox->sizeHint().height(), rootPathField->sizeHint().height());
    const int band = field + 8;
    // The panes take what is left, but never less than three lines; a 400-pixel client with
    // 20-pixel lines and a 32-pixel band gives 400 − 32 − 20 = 348.
    const int panes = std::max(height - band - line, 3 * line);
    const int left = width / 2;
    const int right = width - left;

    diskPaneTitle->setGeometry(0, 0, left, line);
    diskPane->setGeometry(0, line, left, std::max(panes - 2 * line, 0));
    diskPaneStatus->setGeometry(0, panes - line, left, line);
    setPaneTitle->setGeometry(left, 0, right, line);
    setPane->setGeometry(left, line, right, std::max(panes - 2 * line, 0));
    setPaneStatus->setGeometry(left, panes - line, right, line);

    const int bandTop = panes + 4;
    volumeBox->setGeometry(4, bandTop, std::max(volumeBox->sizeHint().width(), 160), field);
    const int labelLeft = volumeBox->geometry().right() + 12;
    rootPathCaption->setGeometry(labelLeft, bandTop, rootPathCaption->sizeHint().width(), field);
    const int garbageWidth = std::max(trashArea->sizeHint().width() + 24, 130);
    trashArea->setGeometry(width - garbageWidth - 4, panes + 2, garbageWidth, band - 4);
    const int fieldLeft = rootPathCaption->geometry().right() + 6;
    rootPathField->setGeometry(fieldLeft, bandTop, std::max(trashArea->x() - fieldLeft - 20, 0), field);
    bottomStatus->setGeometry(0, height - line, width, line);

    for (VDriveGrid* grid : {diskPane, setPane}) {
        // The size column holds at least a twelve-digit size in the grid's own font, so that neither a
        // large font nor a large scale factor cuts a size short; the names give way.
        const int sizes = grid->fontMetrics().horizontalAdvance(QStringLiteral("000000000000")) + 12;
        // The size column gets what is left of the grid after 80% of its width and another 25
        // pixels, but never less than the twelve-digit width; a 500-pixel grid with a 90-pixel
        // minimum gives max(75, 90) = 90.
        const int second = std::max(grid->width() - grid->width() * 80 / 100 - 25, sizes);
        // The name column takes the rest, leaving the same 25 pixels free: 500 − 90 − 25 = 385 in
        // that example.
        grid->setColumnWidth(0, std::max(grid->width() - second - 25, 0));
        grid->setColumnWidth(1, second);
    }
}

void VirtualDriveWindow::ListRealPane() {
    // RealDir is the folder this listing shows and the prefix AddRealRow puts in front of a file's
    // name.
    RealDir = CurrentDirectory();
    std::vector<std::string> entries;
    // A folder that cannot be opened lists nothing, and the pane shows its single blank row.
    if (DIR* handle = ::opendir(".")) {
        while (const dirent* entry = ::readdir(handle)) {
            std::string name = entry->d_name;
            // "/" has nothing above it: its ".." would lead back to itself.
            if (name == "." || (name == ".." && RealDir == "/")) {
                continue;
            }
            entries.push_back(std::move(name));
        }
        ::closedir(handle);
    }
    // ".." leads the listing, as the file system lists it first.
    std::stable_partition(entries.begin(), entries.end(), [](const std::string& name) { return name == ".."; });
    std::vector<std::string> kinds;
    kinds.reserve(entries.size());
    int files = 0;
    int dirs = 0;
    int64_t total = 0;
    for (const std::string& name : entries) {
        struct stat st {};
        bool folder = false;
        int64_t size = 0;
        // stat follows symbolic links; when that fails, as for a link whose target is gone, lstat
        // describes the link itself, so the row still gets a size.
        if (::stat(name.c_str(), &st) == 0 || ::lstat(name.c_str(), &st) == 0) {
            folder = S_ISDIR(st.st_mode);
            size = static_cast<int64_t>(st.st_size);
        }
        if (folder) {
            kinds.emplace_back(kDirKind);
            ++dirs;
        } else {
            kinds.push_back(std::to_string(size));
            ++files;
            total += size;
        }
    }
    // Folders are sorted before files with ".." kept in front; see SortListing.
    SortListing(entries, kinds);
    diskPane->Fill(std::move(entries), std::move(kinds));
    diskPaneTitle->setText(QStringLiteral("Real drive") + FromBytes(RealDir));
    // Kilobytes are truncated by integer division, so 1,536 bytes show as 1 Kb.
    diskPaneStatus->setText(
        QStringLiteral("%1 file(s) & %2 dir(s) sized %3 Kb.").arg(files).arg(dirs).arg(total / 1024));
}

void VirtualDriveWindow::ListVirtualPane() {
    std::vector<std::string> names;
    std::vector<std::string> kinds;
    m_multiFile.ListCurrentPath(names, kinds);
    SortListing(names, kinds);
    processAllAction->setEnabled(!ExtractMode && !names.empty());
    setPane->Fill(std::move(names), std::move(kinds));
    setPaneTitle->setText(QStringLiteral("Virtual MOX-drive/") + FromBytes(m_multiFile.CurrentPathName()));
    // PathCount counts the set's root folder too, which is left out of the number shown.
    QString counts = QStringLiteral("%1 file(s) in %2 dir(s), sized %3 Kb. on virtual drive.")
                         .arg(m_multiFile.FileCount())
                         .arg(m_multiFile.PathCount() - 1)
                         .arg(m_multiFile.FullFilesSize() / 1024);
    // Names that can't be stored are counted only while gathering; extraction shows plain counts.
    if (const int unstorable = ExtractMode ? 0 : UnstorableNames(); unstorable > 0) {
        counts += QStringLiteral(" %1 name(s) can't be stored.").arg(unstorable);
    }
    setPaneStatus->setText(counts);
}

bool VirtualDriveWindow::HasGatheredSet() const {
    return m_multiFile.FileCount() > 0 || m_multiFile.PathCount() > 1;
}

int VirtualDriveWindow::UnstorableNames() const {
    int count = 0;
    for (const SetFolder& path : m_multiFile.Set().Header.Paths) {
        // The folder whose ParentId is -1 is the root, whose own name is never checked; every
        // other folder's name and every file's name is.
        count += path.ParentId != -1 && !NameCanBeStored(path.PathName) ? 1 : 0;
        count += static_cast<int>(std::count_if(path.Files.begin(), path.Files.end(),
                                                [](const SetFile& file) { return !NameCanBeStored(file.FileName); }));
    }
    return count;
}

// The hint shows once per showing of the window; OnActivated resets the flag.
void VirtualDriveWindow::HintRightButton() {
    if (!m_rightButtonHinted) {
        m_rightButtonHinted = true;
        bottomStatus->setText(QStringLiteral("Drag with the right mouse button"));
    }
}

void VirtualDriveWindow::RefreshKeepingPlaces() {
    // The places are read before the refill, because Fill puts the current cell on row 0 and
    // clears the selection.
    const VDriveGrid::Place real = diskPane->Where();
    const VDriveGrid::Place set = setPane->Where();
    RefreshPanes();
    diskPane->GoBackTo(real);
    setPane->GoBackTo(set);
}

void VirtualDriveWindow::RefreshPanes() {
    ListRealPane();
    ListVirtualPane();
    // Processing is enabled inside ListVirtualPane; the other editing actions work only while
    // gathering.
    for (QAction* action : {nameContainerAction, makeFolderAction, cancelAction, setRootPathAction, setNearestAction}) {
        action->setEnabled(!ExtractMode);
    }
    ShowCurrentDrive();
}

void VirtualDriveWindow::FillDrives() {
    // The root folder is always offered: in a container or chroot the system may list no volume.
    std::vector<std::string> roots{"/"};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady()) {
            roots.push_back(ToBytes(volume.rootPath()));
        }
    }
    // Sorting and removing duplicates drops a second "/" when the system also lists the root as a
    // volume.
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    // The blocker keeps the box's refill from emitting its signals.
    const QSignalBlocker blocker(volumeBox);
    volumeBox->clear();
    for (const std::string& root : roots) {
        // The root's raw bytes are kept as the item's data, so OnVolumeChosen changes to exactly
        // that path.
        volumeBox->addItem(FromBytes(root), QByteArray(root.data(), static_cast<qsizetype>(root.size())));
    }
}

void VirtualDriveWindow::ShowCurrentDrive() {
    int best = -1;
    std::size_t bestLength = 0;
    for (int i = 0; i < volumeBox->count(); ++i) {
        // A trailing separator makes each root match only whole folder names: "/mnt/data/" matches
        // "/mnt/data/x" but not "/mnt/database".
        const std::string root = WithTrailingSeparator(volumeBox->itemData(i).toByteArray().toStdString());
        // The longest matching root wins; with "/" and "/mnt/data" listed, "/mnt/data/x" selects
        // "/mnt/data".
        if (RealDir.compare(0, root.size(), root) == 0 && (best < 0 || root.size() > bestLength)) {
            best = i;
            bestLength = root.size();
        }
    }
    const QSignalBlocker blocker(volumeBox);
    // An index of -1 leaves the box with no current entry when no root matches.
    volumeBox->setCurrentIndex(best);
}

void VirtualDriveWindow::OnVolumeChosen(int index) {
    const std::string root = volumeBox->itemData(index).toByteArray().toStdString();
    // A failed change of folder is reported, and the panes are still listed again, from the folder
    // the process stands in.
    if (root.empty() || ::chdir(root.c_str()) != 0) {
        Dialogs::Message(this, QStringLiteral("Can't accept this drive!"));
    }
    RefreshPanes();
}

void VirtualDriveWindow::MoveDownTo(VDriveGrid& grid, const std::string& name) {
    // The search starts at the current row, which right after a refill is row 0.
    int row = std::max(grid.currentRow(), 0);
    // It stops at the last row when the name is not found, so the cursor then rests at the bottom.
    while (row < grid.rowCount() - 1 && grid.RowName(row) != name) {
        ++row;
    }
    grid.setCurrentCell(row, 0);
}

void VirtualDriveWindow::EnterRealRow(int row) {
    // Only folder rows can be entered; a file row or no row does nothing.
    if (row < 0 || diskPane->RowKind(row) != kDirKind) {
        return;
    }
    const std::string name = diskPane->RowName(row);
    const bool up = name == "..";
    std::string left;
    if (up) {
        // The name of the folder being left is its working directory's last component:
        // "/home/a/src" gives "src".
        const std::string here = WorkingDirectory();
        left = here.substr(here.rfind('/') + 1);
    }
    // The row's name is relative to the working directory, which is the folder the pane lists.
    if (::chdir(name.c_str()) != 0) {
        Dialogs::Message(this, QStringLiteral("Can't enter ") + Quoted(name));
        return;
    }
    RefreshPanes();
    if (up) {
        // After going up, the cursor lands on the folder just left.
        MoveDownTo(*diskPane, left);
    }
}

void VirtualDriveWindow::EnterVirtualRow(int row) {
    if (row < 0 || setPane->RowKind(row) != kDirKind) {
        return;
    }
    const std::string name = setPane->RowName(row);
    const bool up = name == "..";
    std::string left;
    if (up) {
        // The short name must be read before PathUp, while the folder being left is still current.
        left = m_multiFile.CurrentPathNameShort();
        m_multiFile.PathUp();
    } else {
        m_multiFile.EnterPath(name);
    }
    RefreshPanes();
    if (up) {
        MoveDownTo(*setPane, left);
    }
}

bool VirtualDriveWindow::AddReadableDir(const std::string& name) {
    // A folder that cannot be listed or entered would come out as an empty virtual folder, and
    // its files would silently be missing from the container.
    bool readable = false;
    if (DIR* handle = ::opendir(name.c_str())) {
        // opendir shows the folder can be read and X_OK that it can be entered; a folder counts as
        // readable only with both.
        readable = ::access(name.c_str(), X_OK) == 0;
        ::closedir(handle);
    }
    if (!readable) {
        Dialogs::Message(this, QStringLiteral("Can't enter ") + Quoted(name));
        // After the message, whether the drop goes on depends only on GoOn, so without a cancel
        // the unreadable folder is skipped and the other rows are still added.
        return GoOn();
    }
    return m_multiFile.AddRealDir(name, this);
}

bool VirtualDriveWindow::AddRealRow(const std::string& name, const std::string& kind) {
    if (kind != kDirKind) {
        int64_t size = 0;
        // A file's kind is its size as decimal text; it must parse as a whole, so "12a" or an
        // empty kind fails.
        const auto [end, error] = std::from_chars(kind.data(), kind.data() + kind.size(), size);
        // The blank row of an empty folder has neither name nor size.
        if (name.empty() || error != std::errc() || end != kind.data() + kind.size()) {
            return true;
        }
        // A file is stored with its full path, the listed folder followed by its name.
        m_multiFile.AddFile(RealDir + name, size);
    } else if (name != "..") {
        // A folder row other than ".." is added as a whole; ".." adds nothing and lets the drop go
        // on.
        return AddReadableDir(name);
    }
    return true;
}

std::vector<VirtualDriveWindow::Row> VirtualDriveWindow::SelectedRows(const VDriveGrid& grid) {
    std::vector<Row> rows;
    // A top row below 0 means nothing is selected and there is no current row either.
    const auto [top, bottom] = grid.SelectedBlock();
    if (top < 0) {
        return rows;
    }
    // Every row of the block is taken, the blank row included; AddRealRow passes over it.
    for (int row = top; row <= bottom; ++row) {
        rows.push_back({grid.RowName(row), grid.RowKind(row)});
    }
    return rows;
}

bool VirtualDriveWindow::AcceptsDrag(const VDriveGrid& source, const QWidget& target) const {
    // The drop targets fit the mode: disk to set and set to trash only while gathering, set to
    // disk only while extracting.
    if (&target == setPane->viewport()) {
        return &source == diskPane && !ExtractMode;
    }
    if (&target == diskPane->viewport()) {
        return &source == setPane && ExtractMode;
    }
    if (&target == trashArea) {
        return &source == setPane && !ExtractMode;
    }
    return false;
}

// The rows of the selection are read once, when the drop begins; the panes are listed again once
// every row is in.
void VirtualDriveWindow::DropOnSetPane(VDriveGrid& source) {
    // The rows are copied before gathering, because gathering pumps events and the panes may
    // change meanwhile.
    const std::vector<Row> rows = SelectedRows(source);
    GatherDrop([&] {
        // all_of stops at the first row for which GoOn says stop or adding asks to stop, and false
        // makes GatherDrop restore the set.
        return std::all_of(rows.begin(), rows.end(),
                           [&](const Row& row) { return GoOn() && AddRealRow(row.name, row.kind); });
    });
}

void VirtualDriveWindow::DropOnTrash(VDriveGrid&) {
    RemoveSelectedRows();
}

void VirtualDriveWindow::RemoveSelectedRows() {
    const auto [top, bottom] = setPane->SelectedBlock();
    if (top < 0) {
        return;
    }
    // The count is the number of selected rows, folder rows included.
    const int count = bottom - top + 1;
    if (!Dialogs::WarningOkCancel(this, QStringLiteral("Delete %1 file(s) ?").arg(count))) {
        return;
    }
    // Rows are removed by name from the virtual folder the pane shows; a ".." row is never
    // removed.
    for (const Row& row : SelectedRows(*setPane)) {
        if (row.kind != kDirKind) {
            m_multiFile.RemoveFile(row.name);
        } else if (row.name != "..") {
            m_multiFile.RemovePath(row.name);
        }
    }
    RefreshPanes();
}

bool VirtualDriveWindow::AskName(QString& name) {
    nameDialog->nameField->clear();
    // Closing from outside rejects this dialog while it runs; m_closing makes that a refusal even
    // if it arrived another way.
    if (nameDialog->exec() != QDialog::Accepted || m_closing) {
        return false;
    }
    // The text is returned as typed; callers turn it into bytes with ToBytes.
    name = nameDialog->nameField->text();
    return true;
}

void VirtualDriveWindow::NameContainer() {
    QString name;
    if (AskName(name)) {
        m_multiFile.SetMainFile(ToBytes(name));
    }
}

void VirtualDriveWindow::MakeVirtualFolder() {
    QString name;
    if (AskName(name)) {
        m_multiFile.MakePath(ToBytes(name));
        RefreshPanes();
    }
}

void VirtualDriveWindow::ProcessAll() {
    if (m_multiFile.GetMainFile().empty()) {
        Dialogs::Message(this, QStringLiteral("First you must choose main file name!"));
        return;
    }
    if (!Dialogs::AskYesNo(this, QStringLiteral("Process all files ?"))) {
        return;
    }
    // The root path is read from the field at this point, so the last choice made there is the one
    // used.
    RootPath = ToBytes(rootPathField->text());
    m_multiFile.FillPackList(RootPath, m_lister);
    // Accepting ends exec, and ExecutePack then reports that a pack list was made.
    accept();
}

void VirtualDriveWindow::Cancel() {
    // During a drop Cancel stops the drop; the window stays open.
    if (m_inDrop) {
        // The flag is read by GoOn and by the extraction's stop test, which end the drop at their
        // next check.
        m_dropCancelled = true;
        return;
    }
    if (Dialogs::AskYesNo(this, QStringLiteral("Cancel ?"))) {
        reject();
    }
}

void VirtualDriveWindow::SetRootPath() {
    ChooseRootPath(false);
}

void VirtualDriveWindow::SetNearestRootPath() {
    ChooseRootPath(true);
}

void VirtualDriveWindow::ChooseRootPath(bool nearest) {
    std::vector<std::string> files;
    // Every file's stored full path is collected, whichever virtual folder it sits in.
    for (const SetFolder& path : m_multiFile.Set().Header.Paths) {
        for (const SetFile& file : path.Files) {
            files.push_back(file.FileName);
        }
    }
    // With files "/home/a/x/1" and "/home/a/y/2" the candidates are "/", "/home/" and "/home/a/";
    // with no files there are none.
    const std::vector<std::string> candidates = files.empty() ? std::vector<std::string>() : RootPathCandidates(files);
    if (candidates.empty()) {
        if (!nearest) {
            Dialogs::Message(this, QStringLiteral("No paths to be root!"));
        }
        return;
    }
    if (nearest) {
        // The last candidate is the nearest common folder; "Set nearest" stays silent when there
        // is none.
        rootPathField->setText(FromBytes(candidates.back()));
        return;
    }
    // The list is refilled each time, so it shows the candidates for the set as it is now.
    choosePathDialog->pathList->clear();
    for (const std::string& candidate : candidates) {
        auto* line = new QListWidgetItem(FromBytes(candidate), choosePathDialog->pathList);
        line->setData(Qt::UserRole, QByteArray(candidate.data(), static_cast<qsizetype>(candidate.size())));
    }
    // Starting with no line selected makes choosing a line an explicit act.
    choosePathDialog->pathList->clearSelection();
    // A dialog rejected because the window is closing leaves the field alone, as does Cancel.
    if (choosePathDialog->exec() != QDialog::Accepted || m_closing) {
        return;
    }
    const QList<QListWidgetItem*> chosen = choosePathDialog->pathList->selectedItems();
    // OK without a selected line leaves the field as it was, like Cancel.
    if (!chosen.isEmpty()) {
        rootPathField->setText(chosen.front()->text());
    }
}

bool VirtualDriveWindow::AcceptsDesktop(const QMimeData& mime) const {
    // Desktop drops are taken only while gathering, with the window shown and no drop already
    // running.
    if (ExtractMode || m_inDrop || !isVisible() || !mime.hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = mime.urls();
    // Every URL must be a local file; one remote URL refuses the whole drop.
    return !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

void VirtualDriveWindow::DesktopDrop(const QStringList& paths) {
    // Extraction takes nothing from the desktop, even if the drop got this far.
    if (ExtractMode) {
        return;
    }
    GatherDrop([&] {
        return std::all_of(paths.begin(), paths.end(), [&](const QString& path) { return GoOn() && AddDropped(path); });
    });
}

bool VirtualDriveWindow::AddDropped(const QString& path) {
    std::string full = ToBytes(path);
    // Trailing slashes are removed but "/" is kept: "/home/a/" becomes "/home/a".
    while (full.size() > 1 && full.back() == '/') {
        full.pop_back();
    }
    struct stat st {};
    // A path that is not absolute or no longer exists is passed over, and true lets the rest of
    // the drop go on.
    if (full.empty() || full.front() != '/' || ::stat(full.c_str(), &st) != 0) {
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file is added by its full path with the size stat reports.
        m_multiFile.AddFile(full, static_cast<int64_t>(st.st_size));
        return true;
    }
    // The root folder has no parent to mirror it from, so it is passed over.
    if (full == "/") {
        return true;
    }
    // The folder is mirrored from its parent, exactly as a folder row of the real pane is.
    const std::string here = WorkingDirectory();
    // The working directory is moved to the parent so the folder can be added by its last name, as
    // a row of the real pane is.
    if (::chdir(FolderPart(full).c_str()) != 0) {
        Dialogs::Message(this, QStringLiteral("Can't enter ") + Quoted(full));
        return true;
    }
    // The working directory is put back after adding, whatever the outcome.
    const bool goOn = AddReadableDir(FileNamePart(full));
    if (here.empty() || ::chdir(here.c_str()) != 0) {
        // The real pane's folder vanished meanwhile; the refresh lists wherever we stand.
    }
    return goOn;
}

namespace {

// Holds the window still while a drop is gathered and pumps its events: nothing but Escape and
// Cancel can reach it, and everything comes back as it was on every way out.
class DropSession {
public:
    // Records the drop flag, the focused widget and each widget's and action's enabled state, so
    // the destructor can put exactly these back.
    DropSession(bool& inDrop, std::initializer_list<QWidget*> widgets, std::initializer_list<QAction*> actions)
        : m_inDrop(inDrop), m_wasInDrop(inDrop), m_focus(QApplication::focusWidget()) {
        // While the flag is set, BeginTracking and AcceptsDesktop refuse new drags and Escape
        // reaches Cancel.
        m_inDrop = true;
        for (QWidget* widget : widgets) {
            // Each widget's own state is kept, so one that was already disabled stays disabled
            // afterwards.
            m_widgets.emplace_back(widget, widget->isEnabled());
            widget->setEnabled(false);
        }
        for (QAction* action : actions) {
            m_actions.emplace_back(action, action->isEnabled());
            action->setEnabled(false);
        }
    }
    ~DropSession() {
        for (const auto& [widget, enabled] : m_widgets) {
            widget->setEnabled(enabled);
        }
        for (const auto& [action, enabled] : m_actions) {
            action->setEnabled(enabled);
        }
        // The focus goes back to the widget that had it, unless that widget has been destroyed
        // meanwhile.
        if (m_focus != nullptr) {
            m_focus->setFocus();
        }
        // The earlier value comes back rather than false: EndTracking sets the flag before a drop,
        // so it stays set until EndTracking clears it.
        m_inDrop = m_wasInDrop;
    }
    DropSession(const DropSession&) = delete;
    DropSession& operator=(const DropSession&) = delete;

private:
    bool& m_inDrop;
    bool m_wasInDrop;
    QPointer<QWidget> m_focus;
    std::vector<std::pair<QPointer<QWidget>, bool>> m_widgets;
    std::vector<std::pair<QPointer<QAction>, bool>> m_actions;
};

// The main window's operations for one extraction drop, which also stops when the drop is stopped
// (Escape or Cancel in this window, or the window closing): the unpacker asks CancelRequested between
// blocks and between files, and leaves no partial file behind when it stops.
class StoppableOps : public WindowOperations {
public:
    // Forwards every operation to the main window's operations and changes only the cancel test.
    StoppableOps(WindowOperations& ops, std::function<bool()> stopped) : m_ops(ops), m_stopped(std::move(stopped)) {}

    void ShowMessage(const std::string& text) override { m_ops.ShowMessage(text); }
    void ShowInformation(const std::string& text) override { m_ops.ShowInformation(text); }
    void ShowWarning(const std::string& text) override { m_ops.ShowWarning(text); }
    bool AskYesNo(const std::string& text, const std::string& title) override { return m_ops.AskYesNo(text, title); }
    void AppendLog(const std::string& line) override { m_ops.AppendLog(line); }
    void SetProcFile(const std::string& text) override { m_ops.SetProcFile(text); }
    void SetProcSize(const std::string& text) override { m_ops.SetProcSize(text); }
    void SetProcMode(const std::string& text) override { m_ops.SetProcMode(text); }
    void SetEngineVersion(const std::string& text) override { m_ops.SetEngineVersion(text); }
    void SetProgress(int percent) override { m_ops.SetProgress(percent); }
    void SetCancelEnabled(bool enabled) override { m_ops.SetCancelEnabled(enabled); }
    void ShowProcessingPage() override { m_ops.ShowProcessingPage(); }
    // The unpacker sees a cancel when this window stops the drop or when the main window's own
    // cancel is set.
    bool CancelRequested() override { return m_stopped() || m_ops.CancelRequested(); }
    void ClearCancel() override { m_ops.ClearCancel(); }
    void SetBusy(bool busy) override { m_ops.SetBusy(busy); }
    void PumpEvents() override { m_ops.PumpEvents(); }
    RunSettings ReadRunSettings() override { return m_ops.ReadRunSettings(); }
    void FocusPassword() override { m_ops.FocusPassword(); }
    std::string DestinationFolder() override { return m_ops.DestinationFolder(); }
    std::optional<std::string> ChooseFileToEncode() override { return m_ops.ChooseFileToEncode(); }
    std::optional<std::string> ChooseFileToDecode() override { return m_ops.ChooseFileToDecode(); }
    std::string PluginNameLabel() override { return m_ops.PluginNameLabel(); }
    std::string PluginVersionLabel() override { return m_ops.PluginVersionLabel(); }
    std::optional<MultiFileSelection> ChooseMultiFileSet() override { return m_ops.ChooseMultiFileSet(); }
    void ShowMultiFileSet(Unpacker& unzip) override { m_ops.ShowMultiFileSet(unzip); }

private:
    WindowOperations& m_ops;
    std::function<bool()> m_stopped;
};

// How often a drop lets the window paint its progress and see Escape.
constexpr qint64 kDropPumpMs = 100;

} // namespace

void VirtualDriveWindow::GatherDrop(const std::function<bool()>& gather) {
    // A copy is the simplest exact way back: the set as the user last saw it.
    MultiFileSet before = m_multiFile;
    // A cancel left over from an earlier drop is cleared before this one starts.
    m_dropCancelled = false;
    // An invalid clock makes the first GoOn pump events at once.
    m_dropClock.invalidate();
    bool completed = false;
    {
        // The session ends at the closing brace, so widgets and actions are enabled again before
        // the panes are listed.
        const DropSession session(
            m_inDrop, {diskPane, setPane, trashArea, volumeBox, rootPathField},
            {nameContainerAction, makeFolderAction, processAllAction, setRootPathAction, setNearestAction});
        completed = gather();
    }
    // A stopped gather restores the set to the copy taken before it, so no half-added folder
    // remains.
    if (!completed) {
        m_multiFile = std::move(before);
    }
    // The panes are listed again with the rows the user had current and selected.
    RefreshKeepingPlaces();
    if (completed) {
        bottomStatus->clear();
    } else {
        SetStatusText("The drop was canceled; the set is as it was before it.");
    }
}

bool VirtualDriveWindow::GoOn() {
    // The first call lets the window see what is already waiting; progress shows once a drop lasts.
    if (!m_dropClock.isValid() || m_dropClock.elapsed() >= kDropPumpMs) {
        // The status line shows only from the second pump on, so a drop shorter than one interval
        // shows no progress.
        if (m_dropClock.isValid()) {
            SetStatusText("Gathering: " + std::to_string(m_multiFile.FileCount()) + " file(s) in " +
                          std::to_string(m_multiFile.PathCount() - 1) + " dir(s) so far. Escape cancels.");
        }
        // Pumping lets Escape, Cancel and paints through while gathering; the session has disabled
        // everything else.
        QCoreApplication::processEvents();
        // Restarting the clock spaces pumps 100 milliseconds apart, however often GoOn is called.
        m_dropClock.start();
    }
    // Events just processed may have cancelled the drop, closed the window or hidden it; any of
    // these stops the gather.
    return !m_dropCancelled && !m_closing && isVisible();
}

void VirtualDriveWindow::DropOnDiskPane(VDriveGrid& source) {
    // Only an extraction has an unpacker; without one there is nothing to take out.
    if (m_unzip == nullptr) {
        return;
    }
    const std::vector<Row> rows = SelectedRows(source);
    // The count before the drop lets the message report only files this drop extracted.
    const int before = m_unzip->ExtractedCount();
    m_dropCancelled = false;
    bool stopped = false;
    {
        // No actions are disabled here: during an extraction the editing actions are already off.
        const DropSession session(m_inDrop, {diskPane, setPane, trashArea, volumeBox, rootPathField}, {});
        // The stop test reads the flags at every check, so Escape or a close during the extraction
        // is seen at once.
        StoppableOps ops(m_ops, [this] { return m_dropCancelled || m_closing; });
        for (const Row& row : rows) {
            // The stop is checked before each row, so a stop lets the row under way finish as the
            // unpacker allows and starts no further row.
            if (ops.CancelRequested()) {
                break;
            }
            m_multiFile.ExtractVirtualRow(row.name, row.kind, *m_unzip, ops, *this);
        }
        // Read before the session ends, so the answer reflects the state of the drop itself.
        stopped = ops.CancelRequested();
    }
    RefreshKeepingPlaces();
    if (!stopped) {
        bottomStatus->clear();
        return;
    }
    // If 10 files had been extracted before and 13 after, the message says 3.
    const std::string said = "Extraction stopped: " + std::to_string(m_unzip->ExtractedCount() - before) +
                             " file(s) extracted, the rest were not.";
    SetStatusText(said);
    m_ops.AppendLog(said);
}

void VirtualDriveWindow::SetStatusText(const std::string& text) {
    bottomStatus->setText(FromBytes(PrintableText(text)));
    // Repainting at once shows the text during a drop, when the event loop runs only at GoOn's
    // pumps.
    bottomStatus->repaint();
}

void VirtualDriveWindow::ShowMessage(const std::string& text) {
    Dialogs::Message(this, FromBytes(PrintableText(text)));
}

void VirtualDriveWindow::BeginTracking(VDriveGrid& source, const QPoint& globalPos) {
    // Only one drag is tracked at a time, and none starts while a drop runs.
    if (m_dragSource != nullptr || m_inDrop) {
        return;
    }
    m_dragSource = &source;
    m_pressPos = globalPos;
    m_dragging = false;
    // The application-wide filter sees every mouse event, whichever widget the window system sends
    // it to.
    qApp->installEventFilter(this);
}

void VirtualDriveWindow::TrackMove(const QPoint& globalPos) {
    if (!m_dragging) {
        // Below the start-drag distance nothing changes, so a right click without moving shows no
        // drag cursor.
        if ((globalPos - m_pressPos).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        m_dragging = true;
        // The override cursor is pushed once per drag; EndTracking pops it only when this
        // happened.
        QApplication::setOverrideCursor(Qt::ForbiddenCursor);
    }
    const QWidget* target = DropTargetAt(globalPos);
    const bool accepted = target != nullptr && AcceptsDrag(*m_dragSource, *target);
    // changeOverrideCursor replaces the cursor pushed above, showing whether the widget under the
    // mouse takes this drag.
    QApplication::changeOverrideCursor(accepted ? Qt::DragCopyCursor : Qt::ForbiddenCursor);
}

void VirtualDriveWindow::EndTracking(const QPoint& globalPos, bool drop) {
    VDriveGrid* source = m_dragSource;
    if (source == nullptr) {
        return;
    }
    const bool dragged = m_dragging;
    // Tracking state and the filter are cleared before any drop runs, so events pumped during the
    // drop cannot reach tracking again.
    m_dragSource = nullptr;
    m_dragging = false;
    qApp->removeEventFilter(this);
    if (dragged) {
        // Pops exactly the cursor pushed when the drag began.
        QApplication::restoreOverrideCursor();
    }
    // A cancelled tracking, or a release before the drag distance was reached, drops nothing.
    if (!drop || !dragged) {
        return;
    }
    // The target is taken at the release point, and the mode is checked again before dropping.
    QWidget* target = DropTargetAt(globalPos);
    if (target == nullptr || !AcceptsDrag(*source, *target)) {
        return;
    }
    // The flag stays set across the whole drop; DropSession restores it to true, and it is cleared
    // here.
    m_inDrop = true;
    if (target == setPane->viewport()) {
        DropOnSetPane(*source);
    } else if (target == diskPane->viewport()) {
        DropOnDiskPane(*source);
    } else {
        DropOnTrash(*source);
    }
    m_inDrop = false;
}

QWidget* VirtualDriveWindow::DropTargetAt(const QPoint& globalPos) const {
    // The targets are tried in this order and the first one containing the point is taken.
    for (QWidget* target : {setPane->viewport(), diskPane->viewport(), static_cast<QWidget*>(trashArea)}) {
        if (target->isVisible() && target->rect().contains(target->mapFromGlobal(globalPos))) {
            return target;
        }
    }
    return nullptr;
}

bool VirtualDriveWindow::eventFilter(QObject* watched, QEvent* event) {
    // While the right button drags, every mouse event of the program is ours: the window system
    // sends them to the grid that was pressed, a test to the widget under the mouse.
    if (m_dragSource != nullptr && watched->isWidgetType()) {
        // Only moves and right releases are taken over; every other event goes on as usual.
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            mouse->accept();
            // A move without the right button means its release was missed, so tracking ends
            // without a drop.
            if ((mouse->buttons() & Qt::RightButton) == 0) {
                EndTracking(mouse->globalPosition().toPoint(), false);
            } else {
                TrackMove(mouse->globalPosition().toPoint());
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Releases of other buttons pass through untouched.
            if (mouse->button() != Qt::RightButton) {
                break;
            }
            mouse->accept();
            EndTracking(mouse->globalPosition().toPoint(), true);
            return true;
        }
        default:
            break;
        }
    }
    // A resize of the client area lays the panes and band out again.
    if (watched == m_client && event->type() == QEvent::Resize) {
        OnResized();
    }
    return QDialog::eventFilter(watched, event);
}

void VirtualDriveWindow::hideEvent(QHideEvent* event) {
    // Hiding the window ends any tracking without a drop, which also removes the filter and
    // restores the cursor.
    EndTracking(QPoint(), false);
    QDialog::hideEvent(event);
}

} // namespace tarnwick
