// Drives the real main window like the GUI tests do, for whole-command benchmarks:
//   tarnwick-gui-bench encode METHOD FILE   one "ENcode" through the buttons into the working folder
//   tarnwick-gui-bench startup              program start to the first shown main window
// The password comes from TARNWICK_PASSWORD. Exit status 0 when the run completed.
#include "engine/Drivers.h"
#include "engine/SelfTest.h"
#include "plugin/PluginHost.h"
#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/RadioGroup.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tarnwick::PluginInit();
    if (!tarnwick::RunSelfTests().empty()) {
        return 1;
    }
    int status = 2;
    {
        tarnwick::TForm1 form;
        form.show();
        QApplication::processEvents();
        if (argc == 2 && std::strcmp(argv[1], "startup") == 0) {
            status = form.isVisible() ? 0 : 1;
        } else if (argc == 4 && std::strcmp(argv[1], "encode") == 0) {
            const char* password = std::getenv("TARNWICK_PASSWORD");
            tarnwick::Dialogs::SetScripted(true);
            form.opts_noHint->setChecked(true);
            form.rg1->SetItemIndex(std::atoi(argv[2]) - 1);
            form.Edit1->setText(QString::fromUtf8(password != nullptr ? password : ""));
            tarnwick::Dialogs::NameNextFile(QString::fromLocal8Bit(argv[3]));
            tarnwick::Dialogs::AnswerNextBox(true);
            form.Button2->click();
            status = tarnwick::LastRunOutcome(form.Context()) == tarnwick::RunOutcome::Completed ? 0 : 1;
        } else {
            std::cerr << "usage: tarnwick-gui-bench encode METHOD FILE | startup\n";
        }
    }
    tarnwick::PluginShutdown();
    return status;
}
