// Drives the real main window like the GUI tests do, for whole-command benchmarks:
//   tarnwick-gui-bench encode METHOD FILE   one "ENcode" through the buttons into the working folder
//   tarnwick-gui-bench startup              program start to the first shown main window
//   tarnwick-gui-bench gather FOLDER [ROW]  the virtual drive window opened in FOLDER, every row of its
//                                           real pane (or the one named ROW) dropped onto the virtual
//                                           pane; prints the drop's own seconds and what the set holds
//   tarnwick-gui-bench open FOLDER          the virtual drive window opened in FOLDER's parent and
//                                           FOLDER's row double-clicked; prints the seconds until the
//                                           real pane has listed, sorted and painted FOLDER
// The password comes from TARNWICK_PASSWORD. Exit status 0 when the run completed.
#include "engine/Drivers.h"
#include "engine/SelfTest.h"
#include "plugin/PluginHost.h"
#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/RadioGroup.h"
#include "vdrive/VirtualDriveWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace {

// Processor time of the window's thread: on a busy machine the wall clock also counts other programs.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The rows named row (all rows without one) of the real pane, selected as a user selects a block.
bool SelectRows(tarnwick::VDriveGrid& grid, const char* row) {
    int top = 0;
    int bottom = grid.rowCount() - 1;
    if (row != nullptr) {
        while (top < grid.rowCount() && grid.RowName(top) != row) {
            ++top;
        }
        bottom = top;
    }
    if (top >= grid.rowCount()) {
        return false;
    }
    grid.SelectBlock(top, bottom);
    return true;
}

int Gather(tarnwick::MainWindow& form, const char* folder, const char* row) {
    tarnwick::VirtualDriveWindow* window = form.virtualDriveWindow;
    window->SetStartFolder(folder);
    int status = 1;
    QTimer::singleShot(0, window, [&] {
        if (SelectRows(*window->diskPane, row)) {
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = ThreadSeconds();
            window->DropOnSetPane(*window->diskPane);
            const double cpu = ThreadSeconds() - cpuBefore;
            const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            const tarnwick::MultiFileSet& set = window->MultiFile();
            std::cout << "drop: " << seconds << " s (" << cpu << " s of processor time), " << set.FileCount()
                      << " files in " << set.PathCount() - 1 << " folders" << std::endl;
            status = set.PathCount() > 1 || set.FileCount() > 0 ? 0 : 1;
        }
        window->reject();
    });
    window->ExecutePack();
    return status;
}

// Double-clicks the row of folder in the real pane of the window opened in its parent (the grid's
// double-click step on the selected row) and times everything up to the pane's next paint.
int Open(tarnwick::MainWindow& form, const char* folder) {
    const std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
    const std::filesystem::path target = path.has_filename() ? path : path.parent_path();
    tarnwick::VirtualDriveWindow* window = form.virtualDriveWindow;
    window->SetStartFolder(target.parent_path().string());
    int status = 1;
    QTimer::singleShot(0, window, [&] {
        tarnwick::VDriveGrid& grid = *window->diskPane;
        const std::string name = target.filename().string();
        // The window selects its first row (".."): the click selects the folder's row alone.
        grid.clearSelection();
        if (SelectRows(grid, name.c_str())) {
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = ThreadSeconds();
            // What a double click on the selected row runs.
            grid.onDoubleClick(grid);
            grid.viewport()->repaint();
            const double cpu = ThreadSeconds() - cpuBefore;
            const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            std::cout << "open: " << seconds << " s (" << cpu << " s of processor time), " << grid.rowCount() << " rows"
                      << std::endl;
            status = grid.rowCount() > 1 ? 0 : 1;
        }
        window->reject();
    });
    window->ExecutePack();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tarnwick::PluginInit();
    if (!tarnwick::RunSelfTests().empty()) {
        return 1;
    }
    int status = 2;
    {
        tarnwick::MainWindow form;
        form.show();
        QApplication::processEvents();
        if (argc == 2 && std::strcmp(argv[1], "startup") == 0) {
            status = form.isVisible() ? 0 : 1;
        } else if (argc == 4 && std::strcmp(argv[1], "encode") == 0) {
            const char* password = std::getenv("TARNWICK_PASSWORD");
            tarnwick::Dialogs::SetScripted(true);
            form.noHintsBox->setChecked(true);
            form.methodGroup->SetItemIndex(std::atoi(argv[2]) - 1);
            form.passwordField->setText(QString::fromUtf8(password != nullptr ? password : ""));
            tarnwick::Dialogs::NameNextFile(QString::fromLocal8Bit(argv[3]));
            tarnwick::Dialogs::AnswerNextBox(true);
            form.encodeButton->click();
            status = tarnwick::LastRunOutcome(form.Context()) == tarnwick::RunOutcome::Completed ? 0 : 1;
        } else if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "gather") == 0) {
            status = Gather(form, argv[2], argc == 4 ? argv[3] : nullptr);
        } else if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
            status = Open(form, argv[2]);
        } else {
            std::cerr << "usage: tarnwick-gui-bench encode METHOD FILE | startup | gather FOLDER [ROW] | open FOLDER\n";
        }
    }
    tarnwick::PluginShutdown();
    return status;
}
