#pragma once

// Shared set-up of the window tests: every test gets its own configuration folder (so the user's
// settings are never touched), its own working directory, and scripted dialogs.

#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/RadioGroup.h"
#include "ui/Unit1.h"
#include "ui/Unit2cp.h"
#include "ui/Unit2dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace tarnwick::testing {

class GuiSandbox {
public:
    GuiSandbox() : m_previous(QDir::currentPath()) {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("config")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("desk")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigDir()));
        QDir::setCurrent(WorkDir());
        Dialogs::SetScripted(true);
        Dialogs::ResetScript();
    }
    ~GuiSandbox() {
        Dialogs::ResetScript();
        QDir::setCurrent(m_previous);
    }
    GuiSandbox(const GuiSandbox&) = delete;
    GuiSandbox& operator=(const GuiSandbox&) = delete;

    [[nodiscard]] QString Root() const { return m_root.path(); }
    [[nodiscard]] QString ConfigDir() const { return m_root.path() + QStringLiteral("/config"); }
    [[nodiscard]] QString WorkDir() const { return m_root.path() + QStringLiteral("/desk"); }
    [[nodiscard]] QString SettingsFile() const { return ConfigDir() + QStringLiteral("/Tarnwick/Tarnwick.conf"); }

    // Creates a folder below the sandbox and returns its path.
    [[nodiscard]] QString MakeDir(const QString& name) const {
        QDir(m_root.path()).mkpath(name);
        return m_root.path() + QLatin1Char('/') + name;
    }

private:
    QTemporaryDir m_root;
    QString m_previous;
};

// The texts of the boxes shown since the last call.
inline QStringList ShownTexts() {
    QStringList texts;
    for (const ShownBox& box : Dialogs::TakeShownBoxes()) {
        texts << box.text;
    }
    return texts;
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Runs action once the modal dialog is on screen (set up before the code that opens it). The polling
// belongs to scope, so it stops when the test that set it up ends.
inline void WhenShown(QObject& scope, QDialog* dialog, std::function<void()> action) {
    auto* timer = new QTimer(&scope);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, &scope, [timer, dialog, action] {
        if (dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action();
        }
    });
    timer->start();
}

// The main window's controls that it keeps to itself, found by their objectNames: those of the
// pages and the More options panel below its "front" stack, the two small dialogs among its own
// children. Each name must belong to exactly one control of its type.
class FormControls {
public:
    explicit FormControls(const TForm1& form) : m_form(form) {}

    [[nodiscard]] QTabBar* tc1() const { return Find<QTabBar>("tc1"); }
    [[nodiscard]] QStackedWidget* pages() const { return Find<QStackedWidget>("pages"); }
    [[nodiscard]] QGroupBox* gbox1() const { return Find<QGroupBox>("gbox1"); }
    [[nodiscard]] QCheckBox* showpwd() const { return Find<QCheckBox>("showpwd"); }
    [[nodiscard]] QComboBox* cb1() const { return Find<QComboBox>("cb1"); }
    [[nodiscard]] QCheckBox* cb_fdelete() const { return Find<QCheckBox>("cb_fdelete"); }
    [[nodiscard]] QCheckBox* cb4() const { return Find<QCheckBox>("cb4"); }
    [[nodiscard]] QCheckBox* cb2() const { return Find<QCheckBox>("cb2"); }
    [[nodiscard]] QCheckBox* cb5() const { return Find<QCheckBox>("cb5"); }
    [[nodiscard]] QCheckBox* cb3() const { return Find<QCheckBox>("cb3"); }
    [[nodiscard]] QPushButton* Button3() const { return Find<QPushButton>("Button3"); }
    [[nodiscard]] QGroupBox* gbox2() const { return Find<QGroupBox>("gbox2"); }
    [[nodiscard]] QLabel* procfile() const { return Find<QLabel>("procfile"); }
    [[nodiscard]] QLabel* procsize() const { return Find<QLabel>("procsize"); }
    [[nodiscard]] QLabel* procmode() const { return Find<QLabel>("procmode"); }
    [[nodiscard]] QLabel* dllversion() const { return Find<QLabel>("dllversion"); }
    [[nodiscard]] QLabel* procspeed() const { return Find<QLabel>("procspeed"); }
    [[nodiscard]] QLabel* proctimeleft() const { return Find<QLabel>("proctimeleft"); }
    [[nodiscard]] QProgressBar* procbar() const { return Find<QProgressBar>("procbar"); }
    [[nodiscard]] QLabel* procproc() const { return Find<QLabel>("procproc"); }
    [[nodiscard]] QPushButton* proccancel() const { return Find<QPushButton>("proccancel"); }
    [[nodiscard]] QGroupBox* gbox3() const { return Find<QGroupBox>("gbox3"); }
    [[nodiscard]] ExitLineEdit* password1() const { return Find<ExitLineEdit>("password1"); }
    [[nodiscard]] ExitLineEdit* password2() const { return Find<ExitLineEdit>("password2"); }
    [[nodiscard]] QComboBox* VTRt1() const { return Find<QComboBox>("VTRt1"); }
    [[nodiscard]] QComboBox* VTRt2() const { return Find<QComboBox>("VTRt2"); }
    [[nodiscard]] QCheckBox* vtrm_sp() const { return Find<QCheckBox>("vtrm_sp"); }
    [[nodiscard]] QCheckBox* vtrm_cp() const { return Find<QCheckBox>("vtrm_cp"); }
    [[nodiscard]] QCheckBox* vtrm_ft() const { return Find<QCheckBox>("vtrm_ft"); }
    [[nodiscard]] QStackedWidget* chartoggle() const { return Find<QStackedWidget>("chartoggle"); }
    [[nodiscard]] QPushButton* dm_chopt() const { return Find<QPushButton>("dm_chopt"); }
    [[nodiscard]] QPushButton* dm_main() const { return Find<QPushButton>("dm_main"); }
    [[nodiscard]] QStackedWidget* charsetpanel() const { return Find<QStackedWidget>("charsetpanel"); }
    [[nodiscard]] RadioGroup* charsettype() const { return Find<RadioGroup>("charsettype"); }
    [[nodiscard]] QGroupBox* CharsetOptions() const { return Find<QGroupBox>("CharsetOptions"); }
    [[nodiscard]] QPlainTextEdit* usercharset() const { return Find<QPlainTextEdit>("usercharset"); }
    [[nodiscard]] QPushButton* dm_loadcharset() const { return Find<QPushButton>("dm_loadcharset"); }
    [[nodiscard]] QPushButton* dm_savecharset() const { return Find<QPushButton>("dm_savecharset"); }
    [[nodiscard]] QCheckBox* vtrm_sr() const { return Find<QCheckBox>("vtrm_sr"); }
    [[nodiscard]] QPushButton* dm_encrypt() const { return Find<QPushButton>("dm_encrypt"); }
    [[nodiscard]] QPushButton* dm_decrypt() const { return Find<QPushButton>("dm_decrypt"); }
    [[nodiscard]] QGroupBox* gbox4() const { return Find<QGroupBox>("gbox4"); }
    [[nodiscard]] QStackedWidget* messages() const { return Find<QStackedWidget>("messages"); }
    [[nodiscard]] QPlainTextEdit* sourcemessage() const { return Find<QPlainTextEdit>("sourcemessage"); }
    [[nodiscard]] QPlainTextEdit* destinationmessage() const { return Find<QPlainTextEdit>("destinationmessage"); }
    [[nodiscard]] QGroupBox* gbox5() const { return Find<QGroupBox>("gbox5"); }
    [[nodiscard]] QLabel* Label14() const { return Find<QLabel>("Label14"); }
    [[nodiscard]] QPlainTextEdit* Memo2() const { return Find<QPlainTextEdit>("Memo2"); }
    [[nodiscard]] QPushButton* Button4() const { return Find<QPushButton>("Button4"); }
    [[nodiscard]] QCheckBox* opts_wback() const { return Find<QCheckBox>("opts_wback"); }
    [[nodiscard]] QCheckBox* opts_useSwap() const { return Find<QCheckBox>("opts_useSwap"); }
    [[nodiscard]] ExitLineEdit* opts_swppath() const { return Find<ExitLineEdit>("opts_swppath"); }
    [[nodiscard]] RadioGroup* opts_complevel() const { return Find<RadioGroup>("opts_complevel"); }
    [[nodiscard]] QGroupBox* gbplugs() const { return Find<QGroupBox>("gbplugs"); }
    [[nodiscard]] QLabel* plugname() const { return Find<QLabel>("plugname"); }
    [[nodiscard]] QLabel* plugversion() const { return Find<QLabel>("plugversion"); }
    [[nodiscard]] TFormDstPath* FormDstPath() const { return Dialog<TFormDstPath>("FormDstPath"); }
    [[nodiscard]] TcpForm1* cpForm1() const { return Dialog<TcpForm1>("cpForm1"); }

private:
    template <typename T> [[nodiscard]] T* Find(const char* name) const {
        const auto* front = m_form.findChild<QWidget*>(QStringLiteral("front"), Qt::FindDirectChildrenOnly);
        if (front == nullptr) {
            qFatal("the main window has no \"front\" stack");
        }
        return One<T>(front->findChildren<T*>(QString::fromLatin1(name)), name);
    }
    template <typename T> [[nodiscard]] T* Dialog(const char* name) const {
        return One<T>(m_form.findChildren<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly), name);
    }
    template <typename T> [[nodiscard]] static T* One(const QList<T*>& found, const char* name) {
        if (found.size() != 1) {
            qFatal("%lld controls of the main window are named %s", static_cast<long long>(found.size()), name);
        }
        return found.front();
    }

    const TForm1& m_form;
};

[[nodiscard]] inline FormControls Controls(const TForm1& form) {
    return FormControls(form);
}

// The lines of the main window's log.
inline QStringList LogLines(const TForm1& form) {
    return form.Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tarnwick::testing
