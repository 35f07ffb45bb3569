#include "engine/SelfTest.h"
#include "plugin/PluginHost.h"
#include "ui/Dialogs.h"
#include "ui/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    // The plug-in is initialised before any window exists.
    tarnwick::PluginInit();
    if (const std::string failed = tarnwick::RunSelfTests(); !failed.empty()) {
        tarnwick::Dialogs::Message(
            nullptr, QStringLiteral("Self-test failed (%1); refusing to run.").arg(QString::fromStdString(failed)));
        tarnwick::PluginShutdown();
        return 1;
    }
    tarnwick::TForm1 form;
    form.show();
    return QApplication::exec();
}
