#include "base/SecureMemory.h"
#include "engine/SelfTest.h"
#include "plugin/PluginHost.h"
#include "ui/Dialogs.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before any password or key exists: no core dump and no ptrace attach by the same user.
    tarnwick::KeepSecretsOutOfDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tarnwick: encrypts files into .mox containers and restores them, in a window."));
    parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the program's version and exit."));
    parser.addOption(version);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("Files to open, as if dropped on the window: each .mox or .mo1 file is decoded, any other "
                       "file encoded, once the password is typed and the button named in the log is pressed."),
        QStringLiteral("[FILE...]"));
    parser.process(app);
    if (parser.isSet(version)) {
        std::printf("tarnwick %s\n", TARNWICK_VERSION);
        return 0;
    }

    // The plug-in is initialised before any window exists.
    tarnwick::PluginInit();
    if (const std::string failed = tarnwick::RunSelfTests(); !failed.empty()) {
        tarnwick::Dialogs::Message(
            nullptr, QStringLiteral("Self-test failed (%1); refusing to run.").arg(QString::fromStdString(failed)));
        tarnwick::PluginShutdown();
        return 1;
    }
    tarnwick::TForm1 form;
    form.OpenFiles(parser.positionalArguments());
    form.show();
    return QApplication::exec();
}
