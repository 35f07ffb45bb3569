#include "base/Files.h"
#include "base/SecureMemory.h"
#include "engine/SelfTest.h"
#include "plugin/PluginHost.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before any password or key exists: no core dump and no ptrace attach by the same user.
    tarnwick::KeepSecretsOutOfDumps();
    tarnwick::ReadLocalTimeZoneOnce();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tarnwick: encrypts files into .mox containers and restores them, in a window."));
    parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the program's version and exit."));
    parser.addOption(version);
    // A file manager starts its actions in a folder of its own (often the home folder); outputs go to
    // the working folder, so they would land there rather than beside the files chosen.
    const QCommandLineOption beside(
        QStringLiteral("beside"), QStringLiteral("Work in the folder of the first FILE, so that what is written lands "
                                                 "beside it (the file managers' actions start the program so)."));
    parser.addOption(beside);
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

    QStringList files = parser.positionalArguments();
    if (parser.isSet(beside) && !files.isEmpty()) {
        const QFileInfo first(files.front());
        // Named relative to the folder the program started in: from now on they are absolute.
        QStringList absolute;
        for (const QString& file : files) {
            absolute << QFileInfo(file).absoluteFilePath();
        }
        if (!QDir::setCurrent(first.absolutePath())) {
            std::fprintf(stderr, "tarnwick: can't work in the folder of %s\n", qPrintable(first.absoluteFilePath()));
        }
        files = absolute;
    }

    // The plug-in is initialised before any window exists.
    tarnwick::PluginInit();
    if (const std::string failed = tarnwick::RunSelfTests(); !failed.empty()) {
        tarnwick::Dialogs::Message(
            nullptr, QStringLiteral("Self-test failed (%1); refusing to run.").arg(QString::fromStdString(failed)));
        tarnwick::PluginShutdown();
        return 1;
    }
    tarnwick::MainWindow form;
    form.OpenFiles(files);
    form.show();
    return QApplication::exec();
}
