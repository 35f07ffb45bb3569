#include "plugin/PluginHost.h"
#include "ui/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    // The plug-in is initialised before any window exists.
    tarnwick::PluginInit();
    tarnwick::TForm1 form;
    form.show();
    return QApplication::exec();
}
