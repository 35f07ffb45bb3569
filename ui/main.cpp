#include "ui/PluginBridge.h"
#include "ui/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    tarnwick::StartPlugin();
    tarnwick::TForm1 form;
    form.show();
    return QApplication::exec();
}
