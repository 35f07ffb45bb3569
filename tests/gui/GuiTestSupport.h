#pragma once

// Shared set-up of the window tests: every test gets its own configuration folder (so the user's
// settings are never touched), its own working directory, and scripted dialogs.

#include "ui/Dialogs.h"
#include "ui/Unit1.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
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
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("work")));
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
    [[nodiscard]] QString WorkDir() const { return m_root.path() + QStringLiteral("/work"); }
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

// The lines of the main window's log.
inline QStringList LogLines(const TForm1& form) {
    return form.Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tarnwick::testing
