/*
 * Answers a screen reader's questions about one pane from its table view and model as they stand
 * at each call. PaneTable is the table interface; it numbers its children as a corner, a header
 * row and a header column around the cells, and hands out PaneCell objects that hold only a place
 * (row, column and kind), never a model index. Cells are registered with Qt's accessibility cache
 * on first request, looked up again by child number, and all deleted from that cache when the
 * model is reset or its rows change. A place outside the listing gets one shared invalid cell
 * instead of null.
 */
#include "vdrive/PaneAccessible.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>

#include <utility>

namespace tarnwick {
namespace {

// What a child of the table stands for. The table's children are laid out as Qt lays out a table
// view's: a corner, a header row and a header column around the cells, row by row, so that the
// child numbers the view sends with its focus and selection events name the same cells here.
enum class Place { Cell, ColumnHeader, RowHeader, Corner, Nowhere };

// One place of a pane: a cell at (row, column) of the model, a header, or nowhere (the answer to
// a question about a place the pane does not hold). It reads the pane each time it is asked, so it
// can describe nothing that is gone: a row no longer listed answers as an empty, invalid cell.
class PaneCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The view is held through QPointer, so a cell that outlives its pane sees null and reports
    // itself invalid instead of touching a destroyed view.
    PaneCell(QTableView* view, Place place, int row, int column)
        : m_view(view), m_place(place), m_row(row), m_column(column) {}

    // Validity is worked out afresh at each call from the current model, so a cell for row 40
    // turns invalid as soon as the pane lists fewer than 41 rows, and valid again if a later
    // listing is long enough.
    bool isValid() const override {
        switch (m_place) {
        case Place::Cell:
            return Index().isValid();
        case Place::ColumnHeader:
            // Only the upper bound is checked: headers are made only by At with a non-negative
            // column or row.
            return m_view != nullptr && m_view->model() != nullptr && m_column < m_view->model()->columnCount();
        case Place::RowHeader:
            return m_view != nullptr && m_view->model() != nullptr && m_row < m_view->model()->rowCount();
        case Place::Corner:
            return m_view != nullptr;
        case Place::Nowhere:
            return false;
        }
        return false;
    }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // queryAccessibleInterface gives the one interface Qt keeps for the view, which for a pane is
    // the PaneTable the factory made, so a cell's parent and its table are that same object.
    QAccessibleInterface* parent() const override {
        return m_view != nullptr ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // Each text is read from the model at the moment it is asked for; the corner and invalid
    // places say nothing, and headers answer only their name.
    QString text(QAccessible::Text kind) const override {
        if (!isValid() || m_place == Place::Corner) {
            return {};
        }
        const QAbstractItemModel* model = m_view->model();
        if (m_place == Place::ColumnHeader) {
            return kind == QAccessible::Name ? model->headerData(m_column, Qt::Horizontal).toString() : QString();
        }
        if (m_place == Place::RowHeader) {
            return kind == QAccessible::Name ? model->headerData(m_row, Qt::Vertical).toString() : QString();
        }
        const QModelIndex index = Index();
        switch (kind) {
        case QAccessible::Name: {
            // The accessible-text role comes first and the display text is the fallback; with the
            // panes' model this makes the blank row of an empty listing read as "empty".
            const QString name = index.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
        }
        case QAccessible::Description: {
            // A row that can't be used says why in its tooltip; a reader says it as the description.
            const QString description = index.data(Qt::AccessibleDescriptionRole).toString();
            // The explicit accessible description wins; otherwise the tooltip, which the panes'
            // model gives only to a refused row, stands in for it.
            return description.isEmpty() ? index.data(Qt::ToolTipRole).toString() : description;
        }
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Only cells have a screen area; headers are hidden and the corner has no rectangle of its
    // own.
    QRect rect() const override {
        if (m_place != Place::Cell || !isValid()) {
            return {};
        }
        const QRect local = m_view->visualRect(Index());
        // visualRect is in viewport coordinates, so its top-left corner is mapped through the
        // viewport, not the view, to get the global position readers expect.
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override {
        switch (m_place) {
        case Place::ColumnHeader:
            return QAccessible::ColumnHeader;
        case Place::RowHeader:
            return QAccessible::RowHeader;
        case Place::Corner:
            return QAccessible::Pane;
        default:
            return QAccessible::Cell;
        }
    }

    // An invalid place reports only the invalid flag, so a reader that kept a cell from before a
    // refill learns that it is stale instead of reading another row's data.
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        if (m_place != Place::Cell) {
            // The panes' headers are hidden.
            state.invisible = true;
            return state;
        }
        const QModelIndex index = Index();
        state.selectable = true;
        state.focusable = true;
        state.extSelectable = true;
        state.selected = isSelected();
        state.focused = m_view->hasFocus() && m_view->currentIndex() == index;
        // A cell scrolled out of the viewport is valid but reported invisible; visualRect still
        // gives its position outside the visible area.
        state.invisible = !m_view->viewport()->rect().intersects(m_view->visualRect(index));
        return state;
    }

    // Only the table-cell interface is offered; every other interface type answers null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    // Selection is read from the view's selection model, so it follows mouse and keyboard changes
    // without any event reaching this cell.
    bool isSelected() const override {
        return m_place == Place::Cell && Index().isValid() && m_view->selectionModel() != nullptr &&
               m_view->selectionModel()->isSelected(Index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    // The table is the parent found through Qt's cache, which keeps cell and table agreeing on the
    // same object.
    QAccessibleInterface* table() const override { return parent(); }

private:
    // The index is rebuilt on every call under the view's root index and is never stored, since a
    // stored index would outlive the listing it belongs to.
    [[nodiscard]] QModelIndex Index() const {
        if (m_place != Place::Cell || m_view == nullptr || m_view->model() == nullptr) {
            return {};
        }
        return m_view->model()->index(m_row, m_column, m_view->rootIndex());
    }

    QPointer<QTableView> m_view;
    Place m_place;
    int m_row;
    int m_column;
};

// The pane's accessible table: answers row, column, selection and child questions from the view's
// model and selection model at each call.
class PaneTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit PaneTable(QTableView* view) : QAccessibleWidget(view, QAccessible::Table), m_view(view) {}
    ~PaneTable() override { DropCells(); }
    PaneTable(const PaneTable&) = delete;
    PaneTable& operator=(const PaneTable&) = delete;

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface*>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }

    // Every row and column gets one more for the headers; for example 5 rows and 2 columns give 6
    // × 3 = 18 children.
    int childCount() const override { return (rowCount() + 1) * (columnCount() + 1); }
    QAccessibleInterface* child(int index) const override {
        const int width = columnCount() + 1;
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        // Child numbers run row by row with the header row and column counted first; with 2
        // columns the width is 3, so child 0 is the corner (-1, -1), child 2 is the header of
        // column 1, and child 4 is cell (0, 0).
        return At(index / width - 1, index % width - 1);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = dynamic_cast<const PaneCell*>(child);
        // A cell that has gone invalid or belongs to another table gets -1 rather than a number
        // that would now name a different place.
        if (cell == nullptr || !cell->isValid() || cell->parent() != this) {
            return -1;
        }
        // The inverse of child(): cell (0, 1) in a two-column pane gives (0 + 1) × 3 + 1 + 1 = 5,
        // and child(5) gives back row 5 / 3 − 1 = 0 and column 5 % 3 − 1 = 1.
        return (cell->rowIndex() + 1) * (columnCount() + 1) + cell->columnIndex() + 1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (m_view == nullptr) {
            return nullptr;
        }
        // The global point is mapped into the viewport, where the view's indexAt works; a point
        // between or below the rows finds no index and so no child.
        const QModelIndex index = m_view->indexAt(m_view->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? At(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = m_view != nullptr ? m_view->currentIndex() : QModelIndex();
        return current.isValid() ? At(current.row(), current.column()) : nullptr;
    }

    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) {
            // Out-of-range questions get the shared Nowhere cell instead of null, so the caller
            // always receives an interface it can query, and that interface reports itself
            // invalid.
            return Nowhere();
        }
        return At(row, column);
    }
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int column) const override {
        return Model() != nullptr ? Model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }
    // Counts are taken under the view's root index, the same parent that cells build their indexes
    // with.
    int columnCount() const override { return Model() != nullptr ? Model()->columnCount(m_view->rootIndex()) : 0; }
    int rowCount() const override { return Model() != nullptr ? Model()->rowCount(m_view->rootIndex()) : 0; }

    int selectedCellCount() const override { return static_cast<int>(SelectedIndexes().size()); }
    int selectedColumnCount() const override { return 0; }
    // Rows count as selected only when every column of them is selected; the panes select whole
    // rows, so this matches the highlighted rows.
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : SelectedIndexes()) {
            cells.append(At(index.row(), index.column()));
        }
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        if (m_view != nullptr && m_view->selectionModel() != nullptr) {
            for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) {
                rows.append(index.row());
            }
        }
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return m_view != nullptr && m_view->selectionModel() != nullptr &&
               m_view->selectionModel()->isRowSelected(row, m_view->rootIndex());
    }
    bool selectRow(int row) override { return ChangeRow(row, QItemSelectionModel::Select); }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override { return ChangeRow(row, QItemSelectionModel::Deselect); }
    bool unselectColumn(int) override { return false; }

    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        // A listing replaces every row: a cell handed out before describes nothing any more.
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) {
            // Row inserts, removals and resets delete every cached cell from Qt's registry; the
            // next request for any place makes a fresh cell under the same child number. Data
            // changes keep the rows in place, so cells handed out earlier still name the right
            // places.
            DropCells();
        }
    }

private:
    [[nodiscard]] QAbstractItemModel* Model() const { return m_view != nullptr ? m_view->model() : nullptr; }

    [[nodiscard]] QModelIndexList SelectedIndexes() const {
        return m_view != nullptr && m_view->selectionModel() != nullptr ? m_view->selectionModel()->selectedIndexes()
                                                                        : QModelIndexList();
    }

    // A row outside the current listing changes nothing and reports failure to the reader.
    bool ChangeRow(int row, QItemSelectionModel::SelectionFlag change) {
        if (row < 0 || row >= rowCount() || m_view->selectionModel() == nullptr) {
            return false;
        }
        // Selecting column 0 together with the Rows flag makes the selection model take the whole
        // row, matching the panes' row selection.
        m_view->selectionModel()->select(Model()->index(row, 0, m_view->rootIndex()),
                                         change | QItemSelectionModel::Rows);
        return true;
    }

    // The child at row and column, -1 standing for the header row or column; made once, kept until
    // the pane is listed again.
    QAccessibleInterface* At(int row, int column) const {
        // The key is the child number, so the cache and child()/indexOfChild agree: the corner is
        // 0 and, with 2 columns, cell (1, 0) is (1 + 1) × 3 + 0 + 1 = 7.
        const int key = (row + 1) * (columnCount() + 1) + column + 1;
        // A negative row or column stands for a header, and both negative stands for the corner.
        const Place place = row >= 0 && column >= 0 ? Place::Cell
                            : row >= 0              ? Place::RowHeader
                            : column >= 0           ? Place::ColumnHeader
                                                    : Place::Corner;
        return Cached(key, place, row, column);
    }
    // Keys made by At start at 0 for the corner, so the key -1 can only belong to the Nowhere
    // cell.
    QAccessibleInterface* Nowhere() const { return Cached(kNowhereKey, Place::Nowhere, -1, -1); }

    // Looks the key up among the ids handed out; only when Qt's registry no longer knows that id,
    // or the key was never used, is a new cell made and registered.
    QAccessibleInterface* Cached(int key, Place place, int row, int column) const {
        if (const auto found = m_cells.constFind(key); found != m_cells.cend()) {
            // accessibleInterface answers null for an id whose interface has been deleted, which
            // is how a cell dropped elsewhere gets replaced instead of returned.
            if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found.value())) {
                return cell;
            }
        }
        auto* cell = new PaneCell(m_view, place, row, column);
        // Registering gives Qt's accessibility cache ownership of the cell; only its id is kept
        // here.
        m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    void DropCells() {
        // The map is swapped out before the deletions, so m_cells is already empty if deleting a
        // cell leads back into this table.
        const QHash<int, QAccessible::Id> cells = std::exchange(m_cells, {});
        for (const QAccessible::Id id : cells) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    static constexpr int kNowhereKey = -1;

    QPointer<QTableView> m_view;
    // The cells handed out, by child number; the cache owns them, this table gives them up.
    mutable QHash<int, QAccessible::Id> m_cells;
};

} // namespace

// Creates the interface for a pane; the caller, here the accessibility factory, passes it to Qt,
// which keeps it for the pane's lifetime.
QAccessibleInterface* NewPaneAccessible(QTableView* pane) {
    return new PaneTable(pane);
}

} // namespace tarnwick
