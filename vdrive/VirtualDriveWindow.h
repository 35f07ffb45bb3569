#pragma once

#include "base/WindowOps.h"
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTableView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;

namespace tarnwick {

class PaneRows;
class NameDialog;
class ChoosePathDialog;

// One of the two panes: a two-column grid (name, kind) with whole-row selection of one block by the
// left button or the keyboard. The right button, double clicks, Enter and drops from the desktop are
// handed to the window.
class VDriveGrid : public QTableView {
    Q_OBJECT
public:
    explicit VDriveGrid(QWidget* parent = nullptr);

    std::function<void(VDriveGrid&, const QPoint& globalPos)> onRightPress;
    std::function<void(VDriveGrid&)> onDoubleClick;
    std::function<void(VDriveGrid&)> onEnter;
    // Files and folders from the desktop: whether they would be taken, and taking them.
    std::function<bool(const QMimeData&)> acceptsDesktop;
    std::function<void(const QMimeData&)> onDesktopDrop;
    // The left button pressed and moved by the drag distance: a drag tried with the wrong button.
    std::function<void(VDriveGrid&)> onLeftDrag;
    // Why a row of this name and kind can't be used, shown on the row; empty when it can.
    std::function<std::string(const std::string& name, const std::string& kind)> rowRefusal;

    // Where the user stands in the grid: the current row's name and the selected rows' names.
    struct Place {
        std::string current;
        std::vector<std::string> selected;
    };

    // The name of a row as raw bytes (what the file system or the set holds) and its kind.
    [[nodiscard]] std::string RowName(int row) const;
    [[nodiscard]] std::string RowKind(int row) const;
    // Replaces the rows; an empty listing leaves one blank row. Row 0 becomes the current row.
    void Fill(std::vector<std::string> names, std::vector<std::string> kinds);
    // The rows (one blank row for an empty listing), the columns and the current row (-1: none).
    [[nodiscard]] int rowCount() const;
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] int currentRow() const;
    // Makes the cell current, selecting its row alone; or as command says.
    void setCurrentCell(int row, int column);
    void setCurrentCell(int row, int column, QItemSelectionModel::SelectionFlags command);
    // Selects the rows top to bottom as one block, as a user selects them, besides what is selected.
    void SelectBlock(int top, int bottom);
    // The selected block, top and bottom row; the current row when nothing is selected.
    [[nodiscard]] std::pair<int, int> SelectedBlock() const;
    [[nodiscard]] Place Where() const;
    // Makes the rows of those names current and selected again, as far as they are still listed.
    void GoBackTo(const Place& place);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The rows shown: a name and a kind each, held as bytes; the cells' texts are made when drawn.
    PaneRows* m_rows;
    // Where the left button went down, while it may still become a drag.
    std::optional<QPoint> m_leftPress;
};

// The virtual drive window: a folder of the real disk on the left, the current folder of the
// multi-file set on the right, entries moved between them by dragging with the right mouse button.
// Pack mode gathers a set for encoding, extract mode extracts from a decoded one. Shown modally and
// maximized; the real pane always shows (and moves) the process's working directory.
class VirtualDriveWindow : public QDialog, private ExtractionView, private GatherMonitor {
    Q_OBJECT
public:
    // ops answers the extraction's prompts and takes its log lines and progress.
    explicit VirtualDriveWindow(WindowOperations& ops, QWidget* parent = nullptr);
    ~VirtualDriveWindow() override;

    QMenuBar* mainMenuBar;
    QMenu* mainMenu;
    QAction* nameContainerAction;
    QAction* makeFolderAction;
    QAction* processAllAction;
    QAction* cancelAction;
    QMenu* pathsMenu;
    QAction* setRootPathAction;
    QAction* setNearestAction;
    QLabel* diskPaneTitle;
    VDriveGrid* diskPane;
    QLabel* diskPaneStatus;
    QLabel* setPaneTitle;
    VDriveGrid* setPane;
    QLabel* setPaneStatus;
    QComboBox* volumeBox;
    QLabel* rootPathCaption;
    QLineEdit* rootPathField;
    QLabel* trashArea;
    QLabel* bottomStatus;

    // The two dialogs of the window, created with it.
    NameDialog* nameDialog;
    ChoosePathDialog* choosePathDialog;

    // The real pane's folder with a trailing "/", as of the last refresh.
    std::string RealDir;
    // The root path field's text as "Process all" took it.
    std::string RootPath;
    bool ExtractMode = false;

    [[nodiscard]] MultiFileSet& MultiFile() { return m_multiFile; }
    // The packer's file list as "Process all" filled it.
    [[nodiscard]] const std::vector<std::string>& FilesList() { return m_lister.FilesList(); }

    // The folder every opening starts the real pane in.
    void SetStartFolder(const std::string& folder) { m_startFolder = folder; }
    // Gives a grid its font each time the window opens; without it the grids keep 8 points.
    void SetFontApplier(std::function<void(QTableView&)> apply) { m_applyFont = std::move(apply); }

    // Pack mode: true when the window closed with OK.
    bool ExecutePack();
    // Extract mode over the unpacker holding a decoded multi-file archive.
    void ExecuteExtract(Unpacker& unzip);
    // The main window is closing: everything open here ends with Cancel, a drop stops after its current row.
    void CancelFromOwner();
    // Whether a drop is being gathered now (it pumps events while it runs).
    [[nodiscard]] bool InDrop() const { return m_inDrop; }

    // Handlers.
    void OnActivated();
    void OnResized();
    void ArrangePanels();
    void RefreshPanes();
    void EnterRealRow(int row);
    void EnterVirtualRow(int row);
    void DropOnSetPane(VDriveGrid& source);
    void DropOnDiskPane(VDriveGrid& source);
    void DropOnTrash(VDriveGrid& source);
    void RemoveSelectedRows();
    void OnVolumeChosen(int index);
    void NameContainer();
    void MakeVirtualFolder();
    void ProcessAll();
    void Cancel();
    void SetRootPath();
    void SetNearestRootPath();
    void ChooseRootPath(bool nearest);
    // Files and folders dropped from the desktop onto the virtual pane (pack mode).
    void DesktopDrop(const QStringList& paths);

    // Whether a drag from source would be taken by target (a grid's viewport or the garbage area).
    [[nodiscard]] bool AcceptsDrag(const VDriveGrid& source, const QWidget& target) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        std::string name;
        std::string kind;
    };

    void SetStatusText(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    // Between the entries of a drop: shows its progress now and then, answers false once it is cancelled.
    bool GoOn() override;

    // Gathers a drop into the set with the window's controls held still; a cancelled drop leaves the
    // set as it was before. gather answers false when it was stopped.
    void GatherDrop(const std::function<bool()>& gather);

    // Lists both panes again, each keeping its current and selected rows.
    void RefreshKeepingPlaces();
    // Whether the virtual drive holds anything: a file or a folder.
    [[nodiscard]] bool HasGatheredSet() const;
    // The names in the whole set the packer can't store.
    [[nodiscard]] int UnstorableNames() const;
    // Once per showing: a drag started with the left button is told which button drags.
    void HintRightButton();
    void ListRealPane();
    void ListVirtualPane();
    void FillDrives();
    void ShowCurrentDrive();
    // Finds the row named name at or below the current row and makes it current.
    static void MoveDownTo(VDriveGrid& grid, const std::string& name);
    [[nodiscard]] static std::vector<Row> SelectedRows(const VDriveGrid& grid);
    // Adds the real folder name (relative to the working directory) with everything below it, or
    // tells that it cannot be read. False when the drop was cancelled meanwhile.
    bool AddReadableDir(const std::string& name);
    // One row of the real pane into the current virtual folder. False when the drop was cancelled.
    bool AddRealRow(const std::string& name, const std::string& kind);
    // One path dropped from the desktop. False when the drop was cancelled.
    bool AddDropped(const QString& path);
    [[nodiscard]] bool AcceptsDesktop(const QMimeData& mime) const;
    bool AskName(QString& name);

    void BeginTracking(VDriveGrid& source, const QPoint& globalPos);
    void TrackMove(const QPoint& globalPos);
    void EndTracking(const QPoint& globalPos, bool drop);
    [[nodiscard]] QWidget* DropTargetAt(const QPoint& globalPos) const;

    WindowOperations& m_ops;
    MultiFileSet m_multiFile;
    Packer m_lister;
    Unpacker* m_unzip = nullptr;
    std::string m_startFolder;
    std::function<void(QTableView&)> m_applyFont;
    QWidget* m_client;
    bool m_closing = false;
    bool m_inDrop = false;
    // Escape or Cancel during a drop; and when the drop last let the window handle its events.
    bool m_dropCancelled = false;
    bool m_rightButtonHinted = false;
    QElapsedTimer m_dropClock;

    // The right-button drag in progress: its source grid, where it was pressed, and whether the mouse
    // has moved far enough for it to count as a drag.
    VDriveGrid* m_dragSource = nullptr;
    QPoint m_pressPos;
    bool m_dragging = false;
};

} // namespace tarnwick
