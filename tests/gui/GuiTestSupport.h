#pragma once

// Shared set-up of the window tests: every test gets its own configuration folder (so the user's
// settings are never touched), its own working directory, and scripted dialogs.

#include "ui/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace tarnwick::testing
