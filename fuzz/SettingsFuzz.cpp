// The settings loader: the input is the settings file (INI text), loaded into the main window as at
// program start, with message boxes recorded instead of shown. Building a window takes about a second
// with the sanitizers, so one window made at start takes every load; a load applies values the way a
// user would, so what an input leaves in the controls is the state the next one starts from.

#include "FuzzSupport.h"

#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tarnwick;

namespace {

std::string g_scratch;
QApplication* g_app = nullptr;
MainWindow* g_form = nullptr;

} // namespace

// A stored "@Variant(...)" value is decoded by Qt, whose decoder asks for whatever length the data
// declares (tens of gigabytes from a few bytes) and copes when that allocation fails, as it does in
// the program. The sanitizer's allocator must fail it the same way instead of stopping the process.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_scratch = fuzz::MakeScratchFolder("tarnwick-fuzz-settings");
    std::atexit([] { std::filesystem::remove_all(g_scratch); });
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(g_scratch));
    // Qt takes the options it knows out of its arguments: it gets its own, libFuzzer keeps the real ones.
    static int argc = 1;
    static char name[] = "fuzz_settings";
    static char* argv[] = {name, nullptr};
    g_app = new QApplication(argc, argv);
    Dialogs::SetScripted(true);
    QDir().mkpath(QFileInfo(SettingsFilePath()).absolutePath());
    g_form = new MainWindow;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(SettingsFilePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            std::abort();
        }
    }
    LoadOptions(*g_form);
    (void)Dialogs::TakeShownBoxes();
    Dialogs::ResetScript();
    return 0;
}
