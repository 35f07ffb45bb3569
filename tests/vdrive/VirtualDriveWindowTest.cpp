#include "tests/gui/GuiTestSupport.h"
#include "tests/support/Process.h"

#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/RadioGroup.h"
#include "vdrive/ChoosePathDialog.h"
#include "vdrive/NameDialog.h"
#include "vdrive/VirtualDriveWindow.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace tarnwick;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::ReadFile;
using tarnwick::testing::ShownTexts;
using tarnwick::testing::WriteFile;

namespace {

const QString kPassword = QStringLiteral("Secret pass under a purple umbrella");

// Runs body once the dialog is shown and its own modal loop runs (a run may pump events before it
// opens the dialog). Whatever body leaves open is closed, so a failed check inside never leaves the
// test waiting for a window nobody closes.
void WhileOpen(QDialog* dialog, std::function<void()> body) {
    auto* poll = new QTimer(dialog);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, body = std::move(body)] {
        if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        body();
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    poll->start();
}

// The text a cell of grid shows.
QString CellText(const VDriveGrid* grid, int row, int column) {
    return grid->model()->index(row, column).data().toString();
}

int RowOf(const VDriveGrid* grid, const QString& name) {
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (CellText(grid, row, 0) == name) {
            return row;
        }
    }
    return -1;
}

QStringList Names(const VDriveGrid* grid) {
    QStringList names;
    for (int row = 0; row < grid->rowCount(); ++row) {
        names << CellText(grid, row, 0);
    }
    return names;
}

QStringList Kinds(const VDriveGrid* grid) {
    QStringList kinds;
    for (int row = 0; row < grid->rowCount(); ++row) {
        kinds << CellText(grid, row, 1);
    }
    return kinds;
}

QPoint RowPoint(const VDriveGrid* grid, int row) {
    return grid->visualRect(grid->model()->index(row, 0)).center();
}

// Selects a block of rows with the left button, as a user does (click, shift-click).
void SelectRows(VDriveGrid* grid, int top, int bottom) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(grid, top));
    if (bottom != top) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(grid, bottom));
    }
}

void SelectNamed(VDriveGrid* grid, const QString& top, const QString& bottom = {}) {
    const int first = RowOf(grid, top);
    QVERIFY2(first >= 0, qPrintable(top));
    const int last = bottom.isEmpty() ? first : RowOf(grid, bottom);
    QVERIFY2(last >= 0, qPrintable(bottom));
    SelectRows(grid, first, last);
}

// Presses the right button on a row, moves past the drag distance and releases over target.
void RightDrag(VDriveGrid* source, int row, QWidget* target) {
    const QPoint from = RowPoint(source, row);
    QTest::mousePress(source->viewport(), Qt::RightButton, Qt::NoModifier, from);
    QTest::mouseMove(source->viewport(), from + QPoint(QApplication::startDragDistance() + 3, 0));
    const QPoint to = target->rect().center();
    QTest::mouseMove(target, to);
    QTest::mouseRelease(target, Qt::RightButton, Qt::NoModifier, to);
}

// Selects the named rows and drags them onto target.
void DragNamed(VDriveGrid* source, QWidget* target, const QString& top, const QString& bottom = {}) {
    SelectNamed(source, top, bottom);
    RightDrag(source, RowOf(source, top), target);
}

void DoubleClickNamed(VDriveGrid* grid, const QString& name) {
    const int row = RowOf(grid, name);
    QVERIFY2(row >= 0, qPrintable(name));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(grid, row));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, RowPoint(grid, row));
}

// Types text into "Enter name" and presses Enter there, as the answer to action.
void EnterName(VirtualDriveWindow* window, QAction* action, const QString& text) {
    NameDialog* dialog = window->nameDialog;
    WhileOpen(dialog, [dialog, text] {
        QTest::keyClicks(dialog->nameField, text);
        QTest::keyClick(dialog->nameField, Qt::Key_Return);
    });
    action->trigger();
}

void DropFromDesktop(QWidget* target, const QStringList& paths, bool* accepted) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    *accepted = enter.isAccepted();
    if (*accepted) {
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
}

// How many clearly red pixels the name cell of the row named name holds; -1 without such a row.
int RedPixels(VDriveGrid* grid, const QString& name) {
    const int row = RowOf(grid, name);
    const QImage image = grid->viewport()->grab().toImage();
    const QRect rect = grid->visualRect(grid->model()->index(row, 0));
    int red = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
    }
    return row < 0 ? -1 : red;
}

// Presses the left button on a row and moves it by distance, as a user trying to drag with it.
void LeftDrag(VDriveGrid* grid, int row, int distance) {
    const QPoint from = RowPoint(grid, row);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(grid->viewport(), from + QPoint(distance, 0));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, from + QPoint(distance, 0));
}

// Every file below folder, by relative path, with its bytes.
QMap<QString, QByteArray> Tree(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), ReadFile(path));
    }
    return files;
}

// Every folder of the set as one line, "full name: rows", the rows of its listing with each file's
// size, root standing for the sandbox; lines and rows sorted, so that neither depends on the order
// in which the file system lists a folder.
QString ShownSet(MultiFileSet& set, const QString& root) {
    QStringList lines;
    const int64_t current = set.CurrentPathId();
    std::vector<int32_t> ids;
    for (const SetFolder& path : set.Set().Header.Paths) {
        ids.push_back(path.PathId);
    }
    for (const int32_t id : ids) {
        set.SetCurrentPath(id);
        std::vector<std::string> names;
        std::vector<std::string> kinds;
        set.ListCurrentPath(names, kinds);
        QStringList rows;
        for (std::size_t i = 0; i < names.size(); ++i) {
            rows << QString::fromStdString(names[i]).replace(root, QStringLiteral("~")) +
                        (kinds[i] == kDirKind ? QStringLiteral("/")
                                              : QLatin1Char(':') + QString::fromStdString(kinds[i]));
        }
        rows.sort();
        lines << QString::fromStdString(set.CurrentPathName()) + QStringLiteral(": ") + rows.join(QLatin1Char(' '));
    }
    set.SetCurrentPath(current);
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

// The same lines for a real folder mirrored as the virtual folder named virtualName.
QStringList MirroredLines(const QString& folder, const QString& virtualName, const QString& root) {
    QStringList lines;
    QDirIterator dirs(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList folders{folder};
    while (dirs.hasNext()) {
        folders << dirs.next();
    }
    for (const QString& path : folders) {
        QStringList rows{QStringLiteral("../")};
        const QDir here(path);
        for (const QFileInfo& entry : here.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            rows << (entry.isDir() ? entry.fileName() + QLatin1Char('/')
                                   : QString(entry.filePath()).replace(root, QStringLiteral("~")) + QLatin1Char(':') +
                                         QString::number(entry.size()));
        }
        rows.sort();
        const QString relative = QDir(folder).relativeFilePath(path);
        lines << virtualName + QLatin1Char('/') +
                     (relative == QStringLiteral(".") ? QString() : relative + QLatin1Char('/')) +
                     QStringLiteral(": ") + rows.join(QLatin1Char(' '));
    }
    lines.sort();
    return lines;
}

// A screen reader's questions to a pane, asked as the desktop's accessibility bridge passes them on:
// every cell of the tree with its texts, state, place and parent; the cell at each position the
// reader learnt on its last walk, read without a check as the bridge reads it (the pane may have
// been listed again since, with fewer rows); the cells it was handed on its last walk, by their ids;
// the focused cell and the selected ones. What it finds wrong is collected rather than asserted: it
// also asks while a drop or an extraction pumps the window's events.
class ScreenReader {
public:
    void Walk(VDriveGrid* grid) {
        QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(grid);
        if (pane == nullptr || pane->tableInterface() == nullptr) {
            problems << QStringLiteral("%1: no table").arg(grid->objectName());
            return;
        }
        QAccessibleTableInterface* table = pane->tableInterface();
        Memory& memory = m_memory[grid];
        for (const QAccessible::Id id : memory.ids) {
            if (QAccessibleInterface* old = QAccessible::accessibleInterface(id); old != nullptr && old->isValid()) {
                Read(old);
            }
        }
        for (const auto& [row, column] : memory.positions) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            if (cell == nullptr || cell->tableCellInterface() == nullptr) {
                problems << QStringLiteral("%1: no cell at %2,%3 of %4 rows")
                                .arg(grid->objectName())
                                .arg(row)
                                .arg(column)
                                .arg(grid->rowCount());
                continue;
            }
            Read(cell);
        }
        memory = {};
        QAccessibleInterface* focus = pane->focusChild();
        if (focus == nullptr || focus->tableCellInterface() == nullptr ||
            focus->tableCellInterface()->rowIndex() != grid->currentRow()) {
            problems
                << QStringLiteral("%1: the focused cell is not row %2").arg(grid->objectName()).arg(grid->currentRow());
        }
        // A pane of a big folder is walked as far as a reader reads ahead, not to its end.
        const int children = std::min(pane->childCount(), 120);
        for (int i = 0; i < children; ++i) {
            QAccessibleInterface* child = pane->child(i);
            if (child == nullptr) {
                problems << QStringLiteral("%1: no child %2").arg(grid->objectName()).arg(i);
                continue;
            }
            Read(child);
            if (pane->indexOfChild(child) != i) {
                problems << QStringLiteral("%1: child %2 says it is %3")
                                .arg(grid->objectName())
                                .arg(i)
                                .arg(pane->indexOfChild(child));
            }
            memory.ids.push_back(QAccessible::uniqueId(child));
            if (QAccessibleTableCellInterface* cell = child->tableCellInterface()) {
                memory.positions.emplace_back(cell->rowIndex(), cell->columnIndex());
            }
        }
        for (QAccessibleInterface* selected : table->selectedCells()) {
            if (selected == nullptr) {
                problems << QStringLiteral("%1: a selected cell is missing").arg(grid->objectName());
                continue;
            }
            Read(selected);
        }
        ++walks;
    }

    QStringList problems;
    int walks = 0;

private:
    struct Memory {
        std::vector<std::pair<int, int>> positions;
        std::vector<QAccessible::Id> ids;
    };

    void Read(QAccessibleInterface* iface) {
        m_heard += iface->text(QAccessible::Name).size() + iface->text(QAccessible::Description).size();
        m_heard += iface->state().selected ? 1 : 0;
        m_heard += iface->rect().width() > 0 ? 1 : 0;
        m_heard += iface->role() == QAccessible::Cell ? 1 : 0;
        if (QAccessibleInterface* parent = iface->parent(); parent == nullptr) {
            problems << QStringLiteral("a cell without its table");
        }
        if (QAccessibleTableCellInterface* cell = iface->tableCellInterface()) {
            m_heard += cell->rowIndex() + cell->columnIndex() + cell->rowExtent() + cell->columnExtent();
            m_heard += cell->isSelected() ? 1 : 0;
            if (cell->table() == nullptr) {
                problems << QStringLiteral("a cell without its table");
            }
        }
    }

    std::map<const VDriveGrid*, Memory> m_memory;
    // What was read, kept so that no read is optimised away.
    qsizetype m_heard = 0;
};

// Accessibility on for a test, off again on every way out of it.
class ReaderAttached {
public:
    ReaderAttached() { QAccessible::setActive(true); }
    ~ReaderAttached() { QAccessible::setActive(false); }
    ReaderAttached(const ReaderAttached&) = delete;
    ReaderAttached& operator=(const ReaderAttached&) = delete;
};

} // namespace

class VirtualDriveWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiSandbox> m_sandbox;
    std::unique_ptr<MainWindow> m_form;

    VirtualDriveWindow* Window() { return m_form->virtualDriveWindow; }
    [[nodiscard]] QString Path(const QString& name) const { return m_sandbox->Root() + QLatin1Char('/') + name; }
    [[nodiscard]] QString Work(const QString& name) const { return m_sandbox->WorkDir() + QLatin1Char('/') + name; }

    // Method "AES", the password, multi-file mode on.
    void PrepareRun() {
        m_form->methodGroup->Button(5)->click();
        m_form->passwordField->setText(kPassword);
        m_form->multiFileBox->setChecked(true);
        Dialogs::TakeShownBoxes();
    }

    tarnwick::testing::ProcessResult Cli(const std::vector<std::string>& args) {
        return tarnwick::testing::RunProcess(TARNWICK_CLI, args, m_sandbox->Root().toStdString(),
                                             {"TARNWICK_PASSWORD=" + kPassword.toStdString()});
    }

    // A set encoded by the command line: a/x.txt, a/b/y.txt and z.txt relative to "set".
    QString EncodedSet() {
        QDir(m_sandbox->Root()).mkpath(QStringLiteral("set/a/b"));
        WriteFile(Path(QStringLiteral("set/a/x.txt")), "x-content");
        WriteFile(Path(QStringLiteral("set/a/b/y.txt")), "y-content, longer");
        WriteFile(Path(QStringLiteral("set/z.txt")), "z");
        QDir(m_sandbox->Root()).mkpath(QStringLiteral("enc"));
        const auto r = Cli(
            {"encode", "--method", "aes", "--multi", "bundle", "--root", "set", "--dest", "enc", "set/a", "set/z.txt"});
        if (r.status != 0) {
            qWarning("%s", r.err.c_str());
        }
        return Path(QStringLiteral("enc/bundle.mox"));
    }

private slots:
    void init() {
        m_sandbox = std::make_unique<GuiSandbox>();
        m_form = std::make_unique<MainWindow>();
    }
    void cleanup() {
        m_form.reset();
        m_sandbox.reset();
    }

    // A pane listed again (after a drop or a new folder) comes back to its current row and to every
    // selected row still listed, wherever the rows moved; runs of neighbouring rows and lone rows alike.
    void gridGoesBackToItsPlacesAfterARefill() {
        VDriveGrid grid;
        const std::vector<std::string> kinds(8, "file");
        grid.Fill({"a", "b", "c", "d", "e", "f", "g", "h"}, kinds);
        grid.selectionModel()->clearSelection();
        for (const int row : {1, 2, 3, 5, 7}) {
            grid.selectionModel()->select(grid.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        grid.setCurrentCell(5, 0, QItemSelectionModel::NoUpdate);
        const VDriveGrid::Place place = grid.Where();
        // "g" is gone, "x" and "y" are new, and the order changed.
        grid.Fill({"y", "h", "f", "x", "d", "c", "b", "a", "e"}, std::vector<std::string>(9, "file"));
        grid.GoBackTo(place);
        QStringList selected;
        for (const QModelIndex& index : grid.selectionModel()->selectedRows()) {
            selected << QString::fromStdString(grid.RowName(index.row()));
        }
        selected.sort();
        QCOMPARE(selected, (QStringList{"b", "c", "d", "f", "h"}));
        QCOMPARE(grid.RowName(grid.currentRow()), std::string("f"));
    }

    // A pane shows a name as the system decodes it and keeps its bytes, with its kind beside it; an
    // empty listing is one blank row a screen reader names "empty", and nothing is kept of the rows
    // before.
    void gridShowsItsRowsAndABlankRowWhenEmpty() {
        VDriveGrid grid;
        const std::string latin1 = "caf\xe9.txt";
        grid.Fill({"dir", latin1}, {"<dir>", "12"});
        QCOMPARE(grid.rowCount(), 2);
        QCOMPARE(Names(&grid), (QStringList{"dir", QFile::decodeName(QByteArray::fromStdString(latin1))}));
        QCOMPARE(Kinds(&grid), (QStringList{"<dir>", "12"}));
        QCOMPARE(grid.RowName(1), latin1);
        QCOMPARE(grid.RowKind(1), std::string("12"));
        QCOMPARE(grid.currentRow(), 0);

        grid.Fill({}, {});
        QCOMPARE(grid.rowCount(), 1);
        QCOMPARE(Names(&grid), QStringList{QString()});
        QCOMPARE(grid.RowName(0), std::string());
        QCOMPARE(grid.RowKind(0), std::string());
        for (int column = 0; column < grid.columnCount(); ++column) {
            QCOMPARE(grid.model()->index(0, column).data(Qt::AccessibleTextRole).toString(), QStringLiteral("empty"));
        }
    }

    // A set gathered by dragging in the window of an "ENcode" run, decoded by the command line.
    void packSessionFromEncodeRestoresTheTree() {
        const QString tree = m_sandbox->MakeDir(QStringLiteral("data/tree"));
        QDir(tree).mkpath(QStringLiteral("sub/deeper"));
        QDir(tree).mkpath(QStringLiteral("empty"));
        WriteFile(tree + QStringLiteral("/a.txt"), "alpha");
        WriteFile(tree + QStringLiteral("/.hidden"), "hidden bytes");
        WriteFile(tree + QStringLiteral("/sub/b.bin"), QByteArray(70000, '\x5a') + QByteArray("tail"));
        WriteFile(tree + QStringLiteral("/sub/deeper/c.dat"), QByteArray("\x00\x01\x02", 3));
        PrepareRun();

        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            QVERIFY(v->isMaximized());
            QCOMPARE(v->windowTitle(), QStringLiteral("Drag&Drop drives: MOXDisk<->RealDisk"));
            QVERIFY(!v->ExtractMode);
            // The real pane starts at the start folder; ".." lands on the folder just left.
            QCOMPARE(v->diskPaneTitle->text(), QStringLiteral("Real drive") + m_sandbox->WorkDir() + QLatin1Char('/'));
            DoubleClickNamed(v->diskPane, QStringLiteral(".."));
            QCOMPARE(v->diskPaneTitle->text(), QStringLiteral("Real drive") + m_sandbox->Root() + QLatin1Char('/'));
            QCOMPARE(v->diskPane->currentRow(), RowOf(v->diskPane, QStringLiteral("desk")));
            QVERIFY(v->diskPane->currentRow() > 0);
            DoubleClickNamed(v->diskPane, QStringLiteral("data"));
            QVERIFY(!v->processAllAction->isEnabled());

            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("tree"));
            QCOMPARE(Names(v->setPane), QStringList{"tree"});
            QCOMPARE(v->setPaneStatus->text(), QStringLiteral("4 file(s) in 4 dir(s), sized 68 Kb. on virtual drive."));
            QVERIFY(v->processAllAction->isEnabled());

            // Without a main file name nothing is processed.
            v->processAllAction->trigger();
            QCOMPARE(ShownTexts(), QStringList{"First you must choose main file name!"});
            QVERIFY(v->isVisible());

            EnterName(v, v->nameContainerAction, QStringLiteral("bundle.set"));
            QCOMPARE(v->MultiFile().GetMainFile(), std::string("bundle.set"));
            v->setNearestAction->trigger();
            QCOMPARE(v->rootPathField->text(), Path(QStringLiteral("data/")));

            Dialogs::AnswerNextBox(false);
            v->processAllAction->trigger();
            QCOMPARE(ShownTexts(), QStringList{"Process all files ?"});
            QVERIFY(v->isVisible());
            Dialogs::AnswerNextBox(true);
            v->processAllAction->trigger();
            QVERIFY(!v->isVisible());
        });
        m_form->encodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(ShownTexts(), QStringList{"Process all files ?"});
        const QString container = Work(QStringLiteral("bundle.mox"));
        QVERIFY2(QFile::exists(container), qPrintable(m_form->logView->toPlainText()));
        // The empty folder gathered with the tree is not in the archive: the log says so first.
        QVERIFY2(m_form->logView->toPlainText().startsWith(
                     QStringLiteral("Folder tree/empty/ is not stored: no file in it was packed.\n"
                                    "Encrypting MultiPathFiles()\n")),
                 qPrintable(m_form->logView->toPlainText()));

        // The entries are relative to the root path: the set's top folder is "tree".
        QDir(m_sandbox->Root()).mkpath(QStringLiteral("list"));
        auto r = Cli({"decode", "--dest", "list", container.toStdString()});
        QCOMPARE(r.status, 0);
        QVERIFY2(QString::fromStdString(r.out).contains(QStringLiteral("\n  tree/\n    sub/\n")), r.out.c_str());
        QDir(m_sandbox->Root()).mkpath(QStringLiteral("out"));
        r = Cli({"decode", "--extract-all", "--dest", "out", container.toStdString()});
        QCOMPARE(r.status, 0);
        const auto restored = Tree(Path(QStringLiteral("out/tree")));
        QCOMPARE(restored.size(), 4);
        QCOMPARE(restored, Tree(tree));
    }

    // "DEcode" of a set opens the window in extract mode; rows dragged onto the real pane land in its folder.
    void extractSessionFromDecode() {
        const QString container = EncodedSet();
        QVERIFY(QFile::exists(container));
        PrepareRun();
        // A file already there: its prompt is answered No, and the rest of the drop still comes out.
        QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("a"));
        WriteFile(Work(QStringLiteral("a/x.txt")), "mine");
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            QVERIFY(v->ExtractMode);
            QCOMPARE(Names(v->setPane), (QStringList{"a", "z.txt"}));
            QCOMPARE(v->setPaneStatus->text(), QStringLiteral("3 file(s) in 2 dir(s), sized 0 Kb. on virtual drive."));
            for (QAction* action : {v->nameContainerAction, v->makeFolderAction, v->processAllAction, v->cancelAction,
                                    v->setRootPathAction, v->setNearestAction}) {
                QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
            }
            QCOMPARE(v->diskPaneTitle->text(), QStringLiteral("Real drive") + m_sandbox->WorkDir() + QLatin1Char('/'));

            // Refused in this mode: onto the garbage area, and from the real pane onto the virtual one.
            DragNamed(v->setPane, v->trashArea, QStringLiteral("z.txt"));
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a"));
            bool accepted = true;
            DropFromDesktop(v->setPane->viewport(), {Path(QStringLiteral("set/z.txt"))}, &accepted);
            QVERIFY(!accepted);
            QVERIFY(ShownTexts().isEmpty());
            QCOMPARE(Names(v->setPane), (QStringList{"a", "z.txt"}));

            Dialogs::AnswerNextBox(false);
            DragNamed(v->setPane, v->diskPane->viewport(), QStringLiteral("a"), QStringLiteral("z.txt"));
            const std::vector<ShownBox> boxes = Dialogs::TakeShownBoxes();
            QCOMPARE(boxes.size(), std::size_t{2});
            QCOMPARE(boxes[0].text, QStringLiteral("Replace existing file x.txt?"));
            // The file left in place is reported, and the drop goes on.
            QCOMPARE(boxes[1].text, QStringLiteral("###FILE EXTRACTION ERROR###"));
            QVERIFY(v->bottomStatus->text().isEmpty());
            QVERIFY(Names(v->diskPane).contains(QStringLiteral("z.txt")));
            // The rows dragged out stay selected.
            QCOMPARE(v->setPane->SelectedBlock(), std::make_pair(0, 1));
            v->close();
        });
        Dialogs::NameNextFile(container);
        m_form->decodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(ReadFile(Work(QStringLiteral("a/x.txt"))), QByteArray("mine"));
        QCOMPARE(ReadFile(Work(QStringLiteral("a/b/y.txt"))), QByteArray("y-content, longer"));
        QCOMPARE(ReadFile(Work(QStringLiteral("z.txt"))), QByteArray("z"));
        QVERIFY(!QFile::exists(Work(QStringLiteral("bundle.$$rm"))));
        QVERIFY(!QFile::exists(Path(QStringLiteral("enc/bundle.$$rm"))));
        // The log says, from the root, into which folder the set went.
        const QStringList log = m_form->logView->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(log.filter(QStringLiteral(" to /")),
                 QStringList{QStringLiteral("Extracted to ") + Work(QString()).chopped(1)});
    }

    // Escape during an extraction drop stops it after the file under way: only whole files are left,
    // the status line and the log say how many came out and that the rest did not, and the window
    // goes on working (the same drop again brings out the rest).
    void escapeStopsAnExtraction() {
        QDir(m_sandbox->Root()).mkpath(QStringLiteral("set/d"));
        QMap<QString, QByteArray> sources;
        for (int file = 0; file < 10; ++file) {
            const QString name = QStringLiteral("f%1.txt").arg(file);
            sources.insert(name, QByteArray(1000 + file, static_cast<char>('a' + file)));
            WriteFile(Path(QStringLiteral("set/d/") + name), sources.value(name));
        }
        QDir(m_sandbox->Root()).mkpath(QStringLiteral("enc"));
        const auto r = Cli({"encode", "--method", "aes", "--multi", "many", "--root", "set", "--dest", "enc", "set/d"});
        QCOMPARE(r.status, 0);
        // The user's own f4.txt: its prompt is where Escape is pressed.
        QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("d"));
        WriteFile(Work(QStringLiteral("d/f4.txt")), "mine");
        PrepareRun();
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            Dialogs::AnswerNextBox([v](const ShownBox&) {
                QTest::keyClick(v, Qt::Key_Escape);
                return false;
            });
            DragNamed(v->setPane, v->diskPane->viewport(), QStringLiteral("d"));
            QCOMPARE(ShownTexts(), QStringList{"Replace existing file f4.txt?"});
            QVERIFY(v->isVisible());
            const auto out = Tree(Work(QStringLiteral("d")));
            QCOMPARE(out.value(QStringLiteral("f4.txt")), QByteArray("mine"));
            QVERIFY2(out.size() < 10, qPrintable(QStringList(out.keys()).join(QLatin1Char(' '))));
            for (auto file = out.cbegin(); file != out.cend(); ++file) {
                if (file.key() != QStringLiteral("f4.txt")) {
                    QCOMPARE(file.value(), sources.value(file.key()));
                }
            }
            const QString said =
                QStringLiteral("Extraction stopped: %1 file(s) extracted, the rest were not.").arg(out.size() - 1);
            QCOMPARE(v->bottomStatus->text(), said);
            QVERIFY2(m_form->logView->toPlainText().split(QLatin1Char('\n')).contains(said),
                     qPrintable(m_form->logView->toPlainText()));

            Dialogs::AnswerNextBox(false);
            DragNamed(v->setPane, v->diskPane->viewport(), QStringLiteral("d"));
            QVERIFY(v->bottomStatus->text().isEmpty());
            const auto all = Tree(Work(QStringLiteral("d")));
            QCOMPARE(all.size(), 10);
            QCOMPARE(all.value(QStringLiteral("f4.txt")), QByteArray("mine"));
            Dialogs::TakeShownBoxes();
            v->close();
        });
        Dialogs::NameNextFile(Path(QStringLiteral("enc/many.mox")));
        m_form->decodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
    }

    // Escape is the window's "Cancel": it asks the same question where Cancel does; an extraction
    // window has nothing to lose and simply closes.
    void escapeIsCancel() {
        WriteFile(Work(QStringLiteral("a.txt")), "12345");
        VirtualDriveWindow* v = Window();
        for (const bool gathered : {true, false}) {
            WhileOpen(v, [&] {
                if (gathered) {
                    DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a.txt"));
                }
                v->diskPane->setFocus();
                Dialogs::AnswerNextBox(false);
                QTest::keyClick(v->diskPane, Qt::Key_Escape);
                QCOMPARE(ShownTexts(), QStringList{"Cancel ?"});
                QVERIFY(v->isVisible());
                QCOMPARE(v->MultiFile().FileCount(), gathered ? 1 : 0);
                Dialogs::AnswerNextBox(true);
                QTest::keyClick(v->setPane, Qt::Key_Escape);
                QCOMPARE(ShownTexts(), QStringList{"Cancel ?"});
                QVERIFY(!v->isVisible());
            });
            QVERIFY(!v->ExecutePack());
            QVERIFY(!QTest::currentTestFailed());
        }

        const QString container = EncodedSet();
        PrepareRun();
        WhileOpen(v, [&] {
            QVERIFY(v->ExtractMode);
            QTest::keyClick(v->diskPane, Qt::Key_Escape);
            QVERIFY(!v->isVisible());
        });
        Dialogs::NameNextFile(container);
        m_form->decodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(ShownTexts().isEmpty());
    }

    // Closing by the frame throws a gathered set (files or only folders) away only after "Cancel ?".
    void closingByTheFrameWithASetAsks() {
        WriteFile(Work(QStringLiteral("a.txt")), "12345");
        VirtualDriveWindow* v = Window();
        const std::function<void()> gatherings[] = {
            [&] { DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a.txt")); },
            [&] { EnterName(v, v->makeFolderAction, QStringLiteral("only a folder")); },
        };
        for (const auto& gather : gatherings) {
            WhileOpen(v, [&] {
                gather();
                const QString before = ShownSet(v->MultiFile(), m_sandbox->Root());
                Dialogs::AnswerNextBox(false);
                v->close();
                QCOMPARE(ShownTexts(), QStringList{"Cancel ?"});
                QVERIFY(v->isVisible());
                QCOMPARE(ShownSet(v->MultiFile(), m_sandbox->Root()), before);
                Dialogs::AnswerNextBox(true);
                v->close();
                QCOMPARE(ShownTexts(), QStringList{"Cancel ?"});
                QVERIFY(!v->isVisible());
            });
            QVERIFY(!v->ExecutePack());
            QVERIFY(!QTest::currentTestFailed());
        }
    }

    // A drop leaves both panes' current and selected rows where they were.
    void aDropKeepsTheSelection() {
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            WriteFile(Work(QString::fromLatin1(name)), name);
        }
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("e.txt"));
            SelectNamed(v->setPane, Work(QStringLiteral("e.txt")));
            SelectNamed(v->diskPane, QStringLiteral("b.txt"), QStringLiteral("d.txt"));
            const int b = RowOf(v->diskPane, QStringLiteral("b.txt"));
            const int d = RowOf(v->diskPane, QStringLiteral("d.txt"));
            QVERIFY(b > 0);
            RightDrag(v->diskPane, b, v->setPane->viewport());
            QCOMPARE(v->MultiFile().FileCount(), 4);
            QCOMPARE(v->diskPane->SelectedBlock(), std::make_pair(b, d));
            QCOMPARE(v->diskPane->currentRow(), d);
            // The virtual pane's rows moved as the new files came in; the selection follows its row.
            const int e = RowOf(v->setPane, Work(QStringLiteral("e.txt")));
            QCOMPARE(v->setPane->SelectedBlock(), std::make_pair(e, e));
            QCOMPARE(v->setPane->currentRow(), e);
        });
        QVERIFY(!v->ExecutePack());
    }

    // The default button of "Choose one of the paths:" is OK: Enter takes the selected line, Escape
    // leaves the field as it was.
    void enterConfirmsThePathChoice() {
        const QString p = m_sandbox->MakeDir(QStringLiteral("data/p"));
        WriteFile(p + QStringLiteral("/x.txt"), "x");
        VirtualDriveWindow* v = Window();
        ChoosePathDialog* choice = v->choosePathDialog;
        const auto chooseLine = [&](int line, Qt::Key key) {
            WhileOpen(choice, [&] {
                choice->pathList->setCurrentRow(line);
                QTest::keyClick(choice->pathList, key);
                QVERIFY(!choice->isVisible());
            });
            v->setRootPathAction->trigger();
        };
        WhileOpen(v, [&] {
            QVERIFY(choice->okButton->isDefault());
            bool accepted = false;
            DropFromDesktop(v->setPane->viewport(), {p + QStringLiteral("/x.txt")}, &accepted);
            QVERIFY(accepted);
            chooseLine(0, Qt::Key_Return);
            QCOMPARE(v->rootPathField->text(), QStringLiteral("/"));
            chooseLine(1, Qt::Key_Escape);
            QCOMPARE(v->rootPathField->text(), QStringLiteral("/"));
            chooseLine(1, Qt::Key_Enter);
            QCOMPARE(v->rootPathField->text(), choice->pathList->item(1)->text());
            QVERIFY(v->rootPathField->text() != QStringLiteral("/"));
            QVERIFY(ShownTexts().isEmpty());
        });
        QVERIFY(!v->ExecutePack());
    }

    // A drag tried with the left button in either pane, past the drag distance, tells which button
    // drags, once each time the window is shown; a click that barely moves does not.
    void aLeftButtonDragTellsTheRightButton() {
        WriteFile(Work(QStringLiteral("a.txt")), "12345");
        const QString hint = QStringLiteral("Drag with the right mouse button");
        const int far = QApplication::startDragDistance() + 2;
        VirtualDriveWindow* v = Window();
        for (VDriveGrid* grid : {v->diskPane, v->setPane}) {
            WhileOpen(v, [&] {
                DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a.txt"));
                LeftDrag(grid, 0, QApplication::startDragDistance() - 1);
                QCOMPARE(v->bottomStatus->text(), QString());
                LeftDrag(grid, 0, far);
                QCOMPARE(v->bottomStatus->text(), hint);
                QCOMPARE(v->MultiFile().FileCount(), 1);
                v->bottomStatus->clear();
                LeftDrag(grid, 0, far);
                QCOMPARE(v->bottomStatus->text(), QString());
            });
            QVERIFY(!v->ExecutePack());
            QVERIFY(!QTest::currentTestFailed());
        }
    }

    // Names the packer can't store (a backslash, a control character) are drawn red in the virtual
    // pane with the reason as their tooltip and counted under it; the packer then leaves out exactly
    // those.
    void namesThatCanNotBeStoredAreMarked() {
        const QString reason =
            QStringLiteral("its name can't be stored (a backslash, a control character or no file name)");
        WriteFile(Work(QStringLiteral("back\\slash.txt")), "1");
        WriteFile(Work(QStringLiteral("bell\a.txt")), "22");
        WriteFile(Work(QStringLiteral("fine.txt")), "333");
        const QString folder = m_sandbox->MakeDir(QStringLiteral("desk/odd\\dir"));
        WriteFile(folder + QStringLiteral("/inside.txt"), "4444");
        PrepareRun();
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("fine.txt"));
            QCOMPARE(v->setPaneStatus->text(), QStringLiteral("1 file(s) in 0 dir(s), sized 0 Kb. on virtual drive."));
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("odd\\dir"),
                      QStringLiteral("back\\slash.txt"));
            QCOMPARE(v->MultiFile().FileCount(), 4);
            QCOMPARE(v->setPaneStatus->text(),
                     QStringLiteral("4 file(s) in 1 dir(s), sized 0 Kb. on virtual drive. 3 name(s) can't be stored."));
            v->setPane->clearSelection();
            v->setPane->setCurrentCell(-1, -1);
            const struct {
                QString name;
                bool refused;
            } rows[] = {{QStringLiteral("odd\\dir"), true},
                        {Work(QStringLiteral("back\\slash.txt")), true},
                        {Work(QStringLiteral("bell\a.txt")), true},
                        {Work(QStringLiteral("fine.txt")), false}};
            for (const auto& row : rows) {
                const int at = RowOf(v->setPane, row.name);
                QVERIFY2(at >= 0, qPrintable(row.name));
                QCOMPARE(v->setPane->model()->index(at, 0).data(Qt::ToolTipRole).toString(),
                         row.refused ? reason : QString());
                QVERIFY2((RedPixels(v->setPane, row.name) > 5) == row.refused, qPrintable(row.name));
            }
            EnterName(v, v->nameContainerAction, QStringLiteral("marked"));
            Dialogs::AnswerNextBox(true);
            v->processAllAction->trigger();
        });
        m_form->encodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        const QStringList log = m_form->logView->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(log.filter(QStringLiteral("Can't pack ")).size(), 3);
        QVERIFY2(log.contains(QStringLiteral("Encrypting completed with 3 errors.")), qPrintable(log.join('|')));
    }

    // A second opening starts empty; Cancel asks first; the menu follows the set.
    void reopeningStartsEmpty() {
        WriteFile(Work(QStringLiteral("a.txt")), "12345");
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a.txt"));
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a.txt"));
            QCOMPARE(v->MultiFile().FileCount(), 1);
            EnterName(v, v->makeFolderAction, QStringLiteral("A"));
            v->setNearestAction->trigger();
            QCOMPARE(v->rootPathField->text(), m_sandbox->Root() + QLatin1Char('/'));
            Dialogs::AnswerNextBox(false);
            v->cancelAction->trigger();
            QVERIFY(v->isVisible());
            Dialogs::AnswerNextBox(true);
            v->cancelAction->trigger();
            QVERIFY(!v->isVisible());
        });
        QVERIFY(!v->ExecutePack());
        QCOMPARE(ShownTexts(), (QStringList{"Cancel ?", "Cancel ?"}));
        WhileOpen(v, [&] {
            QCOMPARE(v->setPaneTitle->text(), QStringLiteral("Virtual MOX-drive/$root point"));
            QCOMPARE(v->setPaneStatus->text(), QStringLiteral("0 file(s) in 0 dir(s), sized 0 Kb. on virtual drive."));
            QCOMPARE(Names(v->setPane), QStringList{QString()});
            QVERIFY(v->rootPathField->text().isEmpty());
            QVERIFY(!v->processAllAction->isEnabled());
            QVERIFY(v->cancelAction->isEnabled());
            // Closing by the frame is Cancel, without a question.
            v->close();
        });
        QVERIFY(!v->ExecutePack());
        QVERIFY(ShownTexts().isEmpty());
    }

    // A drop through the window's own right-button drag: a small tree gives the set the first, plainly
    // quadratic model gave (frozen below), a drop of thousands of rows gives the tree on the disk.
    void dropOfAGeneratedTree() {
        QVERIFY(QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("small/s1/s2/e")));
        QVERIFY(QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("small/t")));
        WriteFile(Work(QStringLiteral("small/a.txt")), "1");
        WriteFile(Work(QStringLiteral("small/.h")), "22");
        WriteFile(Work(QStringLiteral("small/s1/b.txt")), "333");
        WriteFile(Work(QStringLiteral("small/s1/s2/c.txt")), "4444");
        WriteFile(Work(QStringLiteral("small/t/a.txt")), "55555");
        WriteFile(Work(QStringLiteral("small/t/d.txt")), "666666");
        WriteFile(Work(QStringLiteral("top.txt")), "7777777");
        const QString many = m_sandbox->MakeDir(QStringLiteral("desk/many"));
        for (int i = 0; i < 2000; ++i) {
            WriteFile(many + QStringLiteral("/f%1").arg(i, 4, 10, QLatin1Char('0')), QByteArray(i % 7, 'x'));
        }
        for (int d = 0; d < 300; ++d) {
            const QString sub = m_sandbox->MakeDir(QStringLiteral("desk/many/d%1").arg(d, 3, 10, QLatin1Char('0')));
            for (int i = 0; i < 3; ++i) {
                WriteFile(sub + QStringLiteral("/g%1").arg(i), QByteArray(i, 'y'));
            }
        }
        // Paths are shown relative to the folder the window starts in.
        const QString root = m_sandbox->WorkDir();
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            // Twice: the second drop adds the folder again beside the first and refuses the file.
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("small"), QStringLiteral("top.txt"));
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("small"), QStringLiteral("top.txt"));
            QCOMPARE(ShownSet(v->MultiFile(), root),
                     QStringLiteral(": small/ small/ ~/top.txt:7\n"
                                    "small/: ../ s1/ t/ ~/small/.h:2 ~/small/a.txt:1\n"
                                    "small/: ../ s1/ t/ ~/small/.h:2 ~/small/a.txt:1\n"
                                    "small/s1/: ../ s2/ ~/small/s1/b.txt:3\n"
                                    "small/s1/: ../ s2/ ~/small/s1/b.txt:3\n"
                                    "small/s1/s2/: ../ e/ ~/small/s1/s2/c.txt:4\n"
                                    "small/s1/s2/: ../ e/ ~/small/s1/s2/c.txt:4\n"
                                    "small/s1/s2/e/: ../\n"
                                    "small/s1/s2/e/: ../\n"
                                    "small/t/: ../ ~/small/t/a.txt:5 ~/small/t/d.txt:6\n"
                                    "small/t/: ../ ~/small/t/a.txt:5 ~/small/t/d.txt:6"));

            EnterName(v, v->makeFolderAction, QStringLiteral("big"));
            DoubleClickNamed(v->setPane, QStringLiteral("big"));
            DoubleClickNamed(v->diskPane, QStringLiteral("many"));
            QCOMPARE(v->diskPane->rowCount(), 2301);
            // Every row, ".." included, which a drop passes over.
            SelectRows(v->diskPane, 0, 0);
            v->diskPane->scrollToBottom();
            QTest::mouseClick(v->diskPane->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(v->diskPane, 2300));
            QCOMPARE(v->diskPane->SelectedBlock(), std::make_pair(0, 2300));
            RightDrag(v->diskPane, 2300, v->setPane->viewport());
            QCOMPARE(v->MultiFile().FileCount(), 13 + 2000 + 900);
            QStringList lines = ShownSet(v->MultiFile(), root).split(QLatin1Char('\n'));
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const QString& line) { return !line.startsWith(QStringLiteral("big/")); }),
                        lines.end());
            QCOMPARE(lines, MirroredLines(many, QStringLiteral("big"), root));
        });
        QVERIFY(!v->ExecutePack());
    }

    // A drop that lasts shows its progress in the status line; Escape or the window's Cancel stop it
    // and leave the set as it was before the drop. The box about a folder that vanished comes in the
    // middle of the drop, after a first folder went in: that is where each case acts.
    void dropProgressAndCancel() {
        WriteFile(Work(QStringLiteral("first.txt")), "1");
        for (const QString& folder : {QStringLiteral("a"), QStringLiteral("c")}) {
            const QString path = m_sandbox->MakeDir(QStringLiteral("desk/") + folder);
            WriteFile(path + QStringLiteral("/x.txt"), "xx");
            WriteFile(path + QStringLiteral("/y.txt"), "yyy");
        }
        const QString root = m_sandbox->Root();
        struct Case {
            const char* title;
            std::function<void(VirtualDriveWindow*)> midway;
            bool cancelled;
        };
        const Case cases[] = {
            {"Escape", [](VirtualDriveWindow* v) { QTest::keyClick(v, Qt::Key_Escape); }, true},
            {"Cancel", [](VirtualDriveWindow* v) { v->cancelAction->trigger(); }, true},
            {"a pause", [](VirtualDriveWindow*) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); },
             false},
        };
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("first.txt"));
            const QString before = ShownSet(v->MultiFile(), root);
            for (const Case& c : cases) {
                QVERIFY(QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("b_gone")));
                v->RefreshPanes();
                QVERIFY(QDir(m_sandbox->WorkDir()).rmdir(QStringLiteral("b_gone")));
                QStringList statuses;
                QTimer recorder;
                recorder.setInterval(0);
                QObject::connect(&recorder, &QTimer::timeout, v, [&] { statuses << v->bottomStatus->text(); });
                Dialogs::AnswerNextBox([&](const ShownBox&) {
                    [&] { QVERIFY2(v->InDrop(), c.title); }();
                    recorder.start();
                    c.midway(v);
                    return true;
                });
                DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a"), QStringLiteral("c"));
                recorder.stop();
                QCOMPARE(ShownTexts(), QStringList{"Can't enter \"b_gone\""});
                QVERIFY(v->isVisible());
                if (c.cancelled) {
                    QCOMPARE(ShownSet(v->MultiFile(), root), before);
                    QCOMPARE(v->bottomStatus->text(),
                             QStringLiteral("The drop was canceled; the set is as it was before it."));
                } else {
                    QVERIFY2(
                        statuses.contains(QStringLiteral("Gathering: 3 file(s) in 1 dir(s) so far. Escape cancels.")),
                        qPrintable(statuses.join(QLatin1Char('|'))));
                    QCOMPARE(v->MultiFile().FileCount(), 5);
                    QCOMPARE(v->bottomStatus->text(), QString());
                }
                // The controls are back as they were.
                QVERIFY(v->diskPane->isEnabled() && v->setPane->isEnabled() && v->processAllAction->isEnabled());
            }
        });
        QVERIFY(!v->ExecutePack());
    }

    // The real pane's order (sizes compared as text) and counts; ".." in the virtual pane.
    void listingAndVirtualFolders() {
        WriteFile(Work(QStringLiteral("a.txt")), "12345");
        WriteFile(Work(QStringLiteral("b.txt")), "123456789012");
        QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("sub"));
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            QCOMPARE(Names(v->diskPane), (QStringList{"..", "sub", "a.txt", "b.txt"}));
            QCOMPARE(Kinds(v->diskPane), (QStringList{"<dir>", "<dir>", "5", "12"}));
            QCOMPARE(v->diskPaneStatus->text(), QStringLiteral("2 file(s) & 2 dir(s) sized 0 Kb."));

            EnterName(v, v->makeFolderAction, QStringLiteral("A"));
            EnterName(v, v->makeFolderAction, QStringLiteral("B"));
            QCOMPARE(Names(v->setPane), (QStringList{"A", "B"}));
            DoubleClickNamed(v->setPane, QStringLiteral("B"));
            QCOMPARE(v->setPaneTitle->text(), QStringLiteral("Virtual MOX-drive/B/"));
            QCOMPARE(Names(v->setPane), QStringList{".."});
            // The right button drags the selection as it stands, wherever it is pressed.
            SelectNamed(v->diskPane, QStringLiteral("b.txt"));
            RightDrag(v->diskPane, RowOf(v->diskPane, QStringLiteral("a.txt")), v->setPane->viewport());
            QCOMPARE(Names(v->setPane), (QStringList{"..", Work(QStringLiteral("b.txt"))}));
            // Enter on ".." goes back up, onto the folder just left.
            v->setPane->setCurrentCell(0, 0);
            QTest::keyClick(v->setPane, Qt::Key_Return);
            QCOMPARE(v->setPaneTitle->text(), QStringLiteral("Virtual MOX-drive/"));
            QCOMPARE(v->setPane->currentRow(), 1);
            QCOMPARE(v->MultiFile().FileCount(), 1);
            QCOMPARE(v->setPaneStatus->text(), QStringLiteral("1 file(s) in 2 dir(s), sized 0 Kb. on virtual drive."));
        });
        QVERIFY(!v->ExecutePack());
    }

    // A set of empty folders processes to an empty list, and the run ends there without a word.
    void emptyFoldersOnlyEndTheRunSilently() {
        PrepareRun();
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            EnterName(v, v->makeFolderAction, QStringLiteral("E"));
            QVERIFY(v->processAllAction->isEnabled());
            EnterName(v, v->nameContainerAction, QStringLiteral("nothing"));
            Dialogs::AnswerNextBox(true);
            v->processAllAction->trigger();
        });
        m_form->encodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(ShownTexts(), QStringList{"Process all files ?"});
        QVERIFY(v->FilesList().empty());
        QVERIFY(m_form->logView->toPlainText().isEmpty());
        QVERIFY(!QFile::exists(Work(QStringLiteral("nothing.mox"))));
    }

    // "Set root path" offers the folders above the set's topmost folder; the choice fills the field.
    void rootPathChoices() {
        const QString p = m_sandbox->MakeDir(QStringLiteral("data/p"));
        QDir(p).mkpath(QStringLiteral("q"));
        WriteFile(p + QStringLiteral("/x.txt"), "x");
        WriteFile(p + QStringLiteral("/q/y.txt"), "y");
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            v->setRootPathAction->trigger();
            v->setNearestAction->trigger();
            QCOMPARE(ShownTexts(), QStringList{"No paths to be root!"});
            QVERIFY(v->rootPathField->text().isEmpty());

            bool accepted = false;
            DropFromDesktop(v->setPane->viewport(), {p + QStringLiteral("/x.txt"), p + QStringLiteral("/q/")},
                            &accepted);
            QVERIFY(accepted);
            QCOMPARE(Names(v->setPane), (QStringList{"q", p + QStringLiteral("/x.txt")}));
            v->setNearestAction->trigger();
            const QString nearest = m_sandbox->Root() + QStringLiteral("/data/");
            QCOMPARE(v->rootPathField->text(), nearest);

            QStringList expected;
            const QStringList parts = nearest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            QString prefix = QStringLiteral("/");
            expected << prefix;
            for (const QString& part : parts) {
                prefix += part + QLatin1Char('/');
                expected << prefix;
            }
            ChoosePathDialog* choice = v->choosePathDialog;
            QStringList offered;
            // OK without a selection, Cancel with one, then OK with the top line.
            WhileOpen(choice, [&] {
                for (int i = 0; i < choice->pathList->count(); ++i) {
                    offered << choice->pathList->item(i)->text();
                }
                QVERIFY(choice->pathList->selectedItems().isEmpty());
                QTest::mouseClick(choice->okButton, Qt::LeftButton);
            });
            v->setRootPathAction->trigger();
            QCOMPARE(offered, expected);
            QCOMPARE(v->rootPathField->text(), nearest);
            WhileOpen(choice, [&] {
                choice->pathList->item(0)->setSelected(true);
                QTest::mouseClick(choice->cancelButton, Qt::LeftButton);
            });
            v->setRootPathAction->trigger();
            QCOMPARE(v->rootPathField->text(), nearest);
            WhileOpen(choice, [&] {
                QTest::mouseClick(choice->pathList->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  choice->pathList->visualItemRect(choice->pathList->item(0)).center());
                QTest::mouseClick(choice->okButton, Qt::LeftButton);
            });
            v->setRootPathAction->trigger();
            QCOMPARE(v->rootPathField->text(), QStringLiteral("/"));
            QVERIFY(ShownTexts().isEmpty());
        });
        QVERIFY(!v->ExecutePack());
    }

    // With a screen reader attached, both panes answer every question about their cells while they
    // are listed again, rows are dropped onto the set, removed from it and extracted from it, hundreds
    // of times over; a reader also asks in the middle of each drop, while the window pumps events.
    void panesHoldUpUnderAScreenReader() {
        for (int folder = 0; folder < 3; ++folder) {
            const QString dir = m_sandbox->MakeDir(QStringLiteral("desk/dir%1").arg(folder));
            for (int file = 0; file < 6; ++file) {
                WriteFile(dir + QStringLiteral("/f%1.txt").arg(file), QByteArray(file + 1, 'x'));
            }
        }
        for (int file = 0; file < 12; ++file) {
            WriteFile(Work(QStringLiteral("top%1.txt").arg(file)), "top");
        }
        const ReaderAttached reader;
        ScreenReader screenReader;
        VirtualDriveWindow* v = Window();
        // Asks whenever the window handles events: between the steps below and inside every drop.
        QTimer asking;
        connect(&asking, &QTimer::timeout, v, [&] {
            screenReader.Walk(v->diskPane);
            screenReader.Walk(v->setPane);
        });
        asking.start(0);
        const auto selectSome = [](VDriveGrid* grid, int step) {
            const int top = step % grid->rowCount();
            grid->setCurrentCell(top, 0);
            grid->SelectBlock(top, std::min(top + step % 4, grid->rowCount() - 1));
        };
        const auto firstDir = [](VDriveGrid* grid, int step) {
            std::vector<int> dirs;
            for (int row = 0; row < grid->rowCount(); ++row) {
                if (grid->RowKind(row) == kDirKind) {
                    dirs.push_back(row);
                }
            }
            return dirs.empty() ? -1 : dirs[static_cast<std::size_t>(step) % dirs.size()];
        };
        const std::function<void(int)> packSteps[] = {
            [&](int step) {
                selectSome(v->diskPane, step);
                v->DropOnSetPane(*v->diskPane);
            },
            [&](int step) { v->EnterRealRow(firstDir(v->diskPane, step)); },
            [&](int step) { v->EnterVirtualRow(firstDir(v->setPane, step)); },
            [&](int step) {
                selectSome(v->setPane, step);
                Dialogs::AnswerNextBox(true);
                v->RemoveSelectedRows();
            },
            [&](int step) { v->DesktopDrop({m_sandbox->WorkDir() + QStringLiteral("/dir%1").arg(step % 3)}); },
            [&](int) { v->setPane->selectionModel()->clearSelection(); },
        };
        constexpr int kPackSteps = 300;
        WhileOpen(v, [&] {
            for (int step = 0; step < kPackSteps; ++step) {
                packSteps[static_cast<std::size_t>(step) % std::size(packSteps)](step);
                QCoreApplication::processEvents();
            }
        });
        QVERIFY(!v->ExecutePack());
        QVERIFY(!QTest::currentTestFailed());
        Dialogs::TakeShownBoxes();

        const QString container = EncodedSet();
        QVERIFY(QFile::exists(container));
        PrepareRun();
        constexpr int kExtractSteps = 120;
        WhileOpen(v, [&] {
            QVERIFY(v->ExtractMode);
            for (int step = 0; step < kExtractSteps; ++step) {
                switch (step % 3) {
                case 0:
                    selectSome(v->setPane, step);
                    v->DropOnDiskPane(*v->setPane);
                    break;
                case 1:
                    v->EnterVirtualRow(firstDir(v->setPane, step));
                    break;
                default:
                    v->EnterRealRow(firstDir(v->diskPane, step));
                    break;
                }
                QCoreApplication::processEvents();
            }
            v->close();
        });
        Dialogs::NameNextFile(container);
        m_form->decodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        asking.stop();
        QVERIFY(screenReader.walks > 2 * (kPackSteps + kExtractSteps));
        screenReader.problems.removeDuplicates();
        QVERIFY2(screenReader.problems.isEmpty(), qPrintable(screenReader.problems.mid(0, 10).join(QLatin1Char('\n'))));
    }

    // The garbage area asks once for the whole selection and removes folders with all below them.
    void garbageDropOfASelection() {
        const QString t = m_sandbox->MakeDir(QStringLiteral("desk/t/u"));
        WriteFile(t + QStringLiteral("/deep.txt"), "deep");
        WriteFile(Work(QStringLiteral("f.txt")), "file");
        WriteFile(Work(QStringLiteral("g.txt")), "gg");
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("t"), QStringLiteral("g.txt"));
            QCOMPARE(Names(v->setPane),
                     (QStringList{"t", Work(QStringLiteral("f.txt")), Work(QStringLiteral("g.txt"))}));
            QCOMPARE(v->MultiFile().PathCount(), 3);
            // Refused in this mode: the real pane's rows onto the garbage, the virtual pane's onto the real pane.
            DragNamed(v->diskPane, v->trashArea, QStringLiteral("g.txt"));
            DragNamed(v->setPane, v->diskPane->viewport(), QStringLiteral("t"));
            QVERIFY(ShownTexts().isEmpty());

            Dialogs::AnswerNextBox(false);
            DragNamed(v->setPane, v->trashArea, QStringLiteral("t"), Work(QStringLiteral("f.txt")));
            QCOMPARE(ShownTexts(), QStringList{"Delete 2 file(s) ?"});
            QCOMPARE(v->MultiFile().FileCount(), 3);
            Dialogs::AnswerNextBox(true);
            DragNamed(v->setPane, v->trashArea, QStringLiteral("t"), Work(QStringLiteral("f.txt")));
            QCOMPARE(ShownTexts(), QStringList{"Delete 2 file(s) ?"});
            QCOMPARE(Names(v->setPane), QStringList{Work(QStringLiteral("g.txt"))});
            QCOMPARE(v->MultiFile().PathCount(), 1);
            QCOMPARE(v->MultiFile().FileCount(), 1);
        });
        QVERIFY(!v->ExecutePack());
    }

    // A folder that cannot be read is named in a message and left out; the rest of the drop goes in.
    void unreadableFolderIsSkippedWithAMessage() {
        QDir(m_sandbox->WorkDir()).mkpath(QStringLiteral("gone"));
        WriteFile(Work(QStringLiteral("keep.txt")), "keep");
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            QVERIFY(QDir(m_sandbox->WorkDir()).rmdir(QStringLiteral("gone")));
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("gone"), QStringLiteral("keep.txt"));
            QCOMPARE(ShownTexts(), QStringList{"Can't enter \"gone\""});
            QCOMPARE(Names(v->setPane), QStringList{Work(QStringLiteral("keep.txt"))});
            QCOMPARE(v->MultiFile().PathCount(), 1);
        });
        QVERIFY(!v->ExecutePack());
    }

    // Names holding ".mox" are red in the real pane only.
    void containersDrawnRedInTheRealPane() {
        WriteFile(Work(QStringLiteral("report.mox.txt")), "r");
        WriteFile(Work(QStringLiteral("old.mo1")), "o");
        WriteFile(Work(QStringLiteral("first")), "first row");
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("report.mox.txt"));
            SelectNamed(v->diskPane, QStringLiteral("first"));
            v->setPane->clearSelection();
            QVERIFY(RedPixels(v->diskPane, QStringLiteral("report.mox.txt")) > 5);
            QCOMPARE(RedPixels(v->diskPane, QStringLiteral("old.mo1")), 0);
            QCOMPARE(RedPixels(v->setPane, Work(QStringLiteral("report.mox.txt"))), 0);
        });
        QVERIFY(!v->ExecutePack());
    }

    // A ten-digit size is shown whole, with the largest font of the window.
    void sizeColumnShowsLargeSizesWhole() {
        QFile big(Work(QStringLiteral("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(2097152000));
        big.close();
        m_form->driveFontSizeGroup->SetItemIndex(2);
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            const int row = RowOf(v->diskPane, QStringLiteral("big.bin"));
            QVERIFY(row >= 0);
            const QModelIndex size = v->diskPane->model()->index(row, 1);
            QCOMPARE(size.data().toString(), QStringLiteral("2097152000"));
            const int needed = QFontMetrics(v->diskPane->font()).horizontalAdvance(size.data().toString());
            QVERIFY2(v->diskPane->columnWidth(1) > needed,
                     qPrintable(QStringLiteral("column %1, text %2").arg(v->diskPane->columnWidth(1)).arg(needed)));
            QVERIFY(v->diskPane->columnWidth(0) + v->diskPane->columnWidth(1) <= v->diskPane->width());
        });
        QVERIFY(!v->ExecutePack());
    }

    // "Enter name": Enter in an empty field is OK with an empty name; the frame is Cancel.
    void enterNameDialog() {
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            EnterName(v, v->nameContainerAction, QStringLiteral("kept"));
            QCOMPARE(v->MultiFile().GetMainFile(), std::string("kept"));
            NameDialog* dialog = v->nameDialog;
            WhileOpen(dialog, [dialog] {
                QTest::keyClicks(dialog->nameField, QStringLiteral("dropped"));
                dialog->close();
            });
            v->nameContainerAction->trigger();
            QCOMPARE(v->MultiFile().GetMainFile(), std::string("kept"));
            EnterName(v, v->nameContainerAction, QString());
            QCOMPARE(v->MultiFile().GetMainFile(), std::string());
            QCOMPARE(dialog->size(), QSize(243, 49));
        });
        QVERIFY(!v->ExecutePack());
    }

    // Closing the main window while the window is open cancels the run it belongs to.
    void closingTheMainWindowCancels() {
        WriteFile(Work(QStringLiteral("a.txt")), "12345");
        PrepareRun();
        m_form->show();
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            DragNamed(v->diskPane, v->setPane->viewport(), QStringLiteral("a.txt"));
            EnterName(v, v->nameContainerAction, QStringLiteral("never"));
            m_form->close();
            QVERIFY(!v->isVisible());
        });
        m_form->encodeButton->click();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!m_form->isVisible());
        QVERIFY(!QFile::exists(Work(QStringLiteral("never.mox"))));
        QVERIFY(m_form->logView->toPlainText().isEmpty());
    }

    // A drive that cannot be entered is refused and the pane stays where it was.
    void driveThatCannotBeEntered() {
        VirtualDriveWindow* v = Window();
        WhileOpen(v, [&] {
            QVERIFY(v->volumeBox->count() > 0);
            QVERIFY(v->volumeBox->currentIndex() >= 0);
            v->volumeBox->addItem(QStringLiteral("/no/such/mount"), QByteArray("/no/such/mount"));
            const QString before = v->diskPaneTitle->text();
            v->OnVolumeChosen(v->volumeBox->count() - 1);
            QCOMPARE(ShownTexts(), QStringList{"Can't accept this drive!"});
            QCOMPARE(v->diskPaneTitle->text(), before);
        });
        QVERIFY(!v->ExecutePack());
    }
};

QTEST_MAIN(VirtualDriveWindowTest)
#include "VirtualDriveWindowTest.moc"
