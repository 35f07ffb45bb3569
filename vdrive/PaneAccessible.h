#pragma once

class QAccessibleInterface;
class QTableView;

namespace tarnwick {

// The accessible table of a pane of the virtual drive window: every question a screen reader may ask
// is answered from the pane as it is at that moment. A pane is listed again many times while a reader
// walks it, and Qt's own table interface then hands out no cell for a place the reader learnt before
// the refill, which the desktop's accessibility bridge reads without a check. Here every place has a
// cell (a place past the rows answers as an empty, invalid cell), a cell holds its place and never a
// model index, and the cells handed out are given up whenever the pane is listed again.
[[nodiscard]] QAccessibleInterface* NewPaneAccessible(QTableView* pane);

} // namespace tarnwick
