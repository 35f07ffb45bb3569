/*
 * Test scaffolding for driving the main window. GuiSandbox points XDG_CONFIG_HOME at a temporary
 * "config" folder and makes a temporary "desk" folder the working directory. It also switches
 * Dialogs into scripted mode, and on destruction it restores the old directory and clears the
 * script. ShownTexts drains the boxes the scripted Dialogs recorded. WhenShown polls a dialog and
 * runs a scripted action once the dialog is visible, so a test can drive a modal dialog that the
 * code under test opens. FormControls finds the window's private controls by objectName and stops
 * the whole run unless exactly one control matches. Build the sandbox before the window and drop
 * it after, as MainWindowTest's init and cleanup do.
 */
#pragma once

// Shared set-up of the window tests: every test gets its own configuration folder (so the user's
// settings are never touched), its own working directory, and scripted dialogs.

#include "ui/DestinationDialog.h"
#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/PasswordAgainDialog.h"
#include "ui/RadioGroup.h"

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
    // m_previous is filled before the body runs, so it holds the directory from before
    // QDir::setCurrent moves it. m_root is declared first, so the temporary folder already exists
    // when the body starts.
    GuiSandbox() : m_previous(QDir::currentPath()) {
        // When a QVERIFY fails, it records the failure and returns from the constructor, so every
        // later step of the set-up is skipped.
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("config")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("desk")));
        // From here on, Qt's per-user settings on this platform resolve below ConfigDir.
        // SettingsFile is the path a test expects the window's settings file at.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigDir()));
        // Relative paths now resolve in the sandbox. MainWindowTest expects DestinationFolder to
        // return WorkDir plus '/' when no folder was chosen.
        QDir::setCurrent(WorkDir());
        Dialogs::SetScripted(true);
        // Empties any answers and recorded boxes that an earlier test left behind.
        Dialogs::ResetScript();
    }
    // Restores only the script and the working directory. XDG_CONFIG_HOME keeps the sandbox path,
    // and the folders are removed by m_root's destructor after this body.
    ~GuiSandbox() {
        Dialogs::ResetScript();
        QDir::setCurrent(m_previous);
    }
    // Not copyable: one object owns the temporary folder and the restoring of the working
    // directory.
    GuiSandbox(const GuiSandbox&) = delete;
    GuiSandbox& operator=(const GuiSandbox&) = delete;

    [[nodiscard]] QString Root() const { return m_root.path(); }
    [[nodiscard]] QString ConfigDir() const { return m_root.path() + QStringLiteral("/config"); }
    [[nodiscard]] QString WorkDir() const { return m_root.path() + QStringLiteral("/desk"); }
    [[nodiscard]] QString SettingsFile() const { return ConfigDir() + QStringLiteral("/Tarnwick/Tarnwick.conf"); }

    // Creates a folder below the sandbox and returns its path.
    [[nodiscard]] QString MakeDir(const QString& name) const {
        // mkpath also makes any missing parents, so a name such as "a/b" works. The returned path
        // is built from the name, not read back from the disk.
        QDir(m_root.path()).mkpath(name);
        return m_root.path() + QLatin1Char('/') + name;
    }

private:
    // QTemporaryDir removes the folder and everything in it when it is destroyed.
    QTemporaryDir m_root;
    QString m_previous;
};

// The texts of the boxes shown since the last call.
inline QStringList ShownTexts() {
    QStringList texts;
    // TakeShownBoxes empties the record, so a second call right after returns an empty list. The
    // tests rely on this to check that nothing new was shown.
    for (const ShownBox& box : Dialogs::TakeShownBoxes()) {
        texts << box.text;
    }
    return texts;
}

// Opens with Truncate, so an existing file is replaced. A failed QVERIFY returns from this helper
// only; the test that called it goes on.
inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Runs action once the modal dialog is on screen (set up before the code that opens it). The polling
// belongs to scope, so it stops when the test that set it up ends.
inline void WhenShown(QObject& scope, QDialog* dialog, std::function<void()> action) {
    // The timer is a child of scope, so it is deleted with scope even if the dialog never appears.
    auto* timer = new QTimer(&scope);
    timer->setInterval(5);
    // dialog is a raw pointer, so it must outlive scope. action is copied into the lambda. Because
    // scope is the connection's context object, the slot stops when scope goes.
    QObject::connect(timer, &QTimer::timeout, &scope, [timer, dialog, action] {
        if (dialog->isVisible()) {
            // Stops before running action: action may close the dialog or spin an event loop, and
            // the timer must not fire again during it.
            timer->stop();
            // deleteLater rather than delete, because this slot runs inside the timer's own
            // timeout signal.
            timer->deleteLater();
            action();
        }
    });
    // The timeouts are delivered by whatever event loop runs next, which includes the modal loop
    // of the dialog the test then opens.
    timer->start();
}

// The main window's controls that it keeps to itself, found by their objectNames: those of the
// pages and the More options panel below its "front" stack, the two small dialogs among its own
// children. Each name must belong to exactly one control of its type.
class FormControls {
public:
    // Holds only a reference to the window, so the window must outlive this object. Each accessor
    // searches the children anew on every call.
    explicit FormControls(const MainWindow& form) : m_form(form) {}

    [[nodiscard]] QTabBar* pageTabs() const { return Find<QTabBar>("pageTabs"); }
    [[nodiscard]] QStackedWidget* pages() const { return Find<QStackedWidget>("pages"); }
    [[nodiscard]] QGroupBox* mainPageBox() const { return Find<QGroupBox>("mainPageBox"); }
    [[nodiscard]] QCheckBox* showPasswordBox() const { return Find<QCheckBox>("showPasswordBox"); }
    [[nodiscard]] QComboBox* vtrTimesBox() const { return Find<QComboBox>("vtrTimesBox"); }
    [[nodiscard]] QCheckBox* deleteAfterBox() const { return Find<QCheckBox>("deleteAfterBox"); }
    [[nodiscard]] QCheckBox* chooseDestinationBox() const { return Find<QCheckBox>("chooseDestinationBox"); }
    [[nodiscard]] QCheckBox* confirmPasswordBox() const { return Find<QCheckBox>("confirmPasswordBox"); }
    [[nodiscard]] QCheckBox* packSourceBox() const { return Find<QCheckBox>("packSourceBox"); }
    [[nodiscard]] QCheckBox* saveOptionsBox() const { return Find<QCheckBox>("saveOptionsBox"); }
    [[nodiscard]] QPushButton* moreOptionsButton() const { return Find<QPushButton>("moreOptionsButton"); }
    [[nodiscard]] QGroupBox* processingPageBox() const { return Find<QGroupBox>("processingPageBox"); }
    [[nodiscard]] QLabel* fileValue() const { return Find<QLabel>("fileValue"); }
    [[nodiscard]] QLabel* sizeValue() const { return Find<QLabel>("sizeValue"); }
    [[nodiscard]] QLabel* modeValue() const { return Find<QLabel>("modeValue"); }
    [[nodiscard]] QLabel* engineVersionValue() const { return Find<QLabel>("engineVersionValue"); }
    [[nodiscard]] QLabel* speedValue() const { return Find<QLabel>("speedValue"); }
    [[nodiscard]] QLabel* timeLeftValue() const { return Find<QLabel>("timeLeftValue"); }
    [[nodiscard]] QProgressBar* progressBar() const { return Find<QProgressBar>("progressBar"); }
    [[nodiscard]] QLabel* percentValue() const { return Find<QLabel>("percentValue"); }
    [[nodiscard]] QPushButton* cancelButton() const { return Find<QPushButton>("cancelButton"); }
    [[nodiscard]] QGroupBox* messagingPageBox() const { return Find<QGroupBox>("messagingPageBox"); }
    [[nodiscard]] ExitLineEdit* firstPasswordField() const { return Find<ExitLineEdit>("firstPasswordField"); }
    [[nodiscard]] ExitLineEdit* secondPasswordField() const { return Find<ExitLineEdit>("secondPasswordField"); }
    [[nodiscard]] QComboBox* firstTimesBox() const { return Find<QComboBox>("firstTimesBox"); }
    [[nodiscard]] QComboBox* secondTimesBox() const { return Find<QComboBox>("secondTimesBox"); }
    [[nodiscard]] QCheckBox* showPasswordsBox() const { return Find<QCheckBox>("showPasswordsBox"); }
    [[nodiscard]] QCheckBox* checkPasswordsBox() const { return Find<QCheckBox>("checkPasswordsBox"); }
    [[nodiscard]] QCheckBox* forcedEntersBox() const { return Find<QCheckBox>("forcedEntersBox"); }
    [[nodiscard]] QStackedWidget* charsetToggle() const { return Find<QStackedWidget>("charsetToggle"); }
    [[nodiscard]] QPushButton* charsetOptionsButton() const { return Find<QPushButton>("charsetOptionsButton"); }
    [[nodiscard]] QPushButton* mainOptionsButton() const { return Find<QPushButton>("mainOptionsButton"); }
    [[nodiscard]] QStackedWidget* charsetPanel() const { return Find<QStackedWidget>("charsetPanel"); }
    [[nodiscard]] RadioGroup* charsetGroup() const { return Find<RadioGroup>("charsetGroup"); }
    [[nodiscard]] QGroupBox* userCharsetBox() const { return Find<QGroupBox>("userCharsetBox"); }
    [[nodiscard]] QPlainTextEdit* userCharsetField() const { return Find<QPlainTextEdit>("userCharsetField"); }
    [[nodiscard]] QPushButton* loadCharsetButton() const { return Find<QPushButton>("loadCharsetButton"); }
    [[nodiscard]] QPushButton* saveCharsetButton() const { return Find<QPushButton>("saveCharsetButton"); }
    [[nodiscard]] QCheckBox* saveCharsetBox() const { return Find<QCheckBox>("saveCharsetBox"); }
    [[nodiscard]] QPushButton* encryptMessageButton() const { return Find<QPushButton>("encryptMessageButton"); }
    [[nodiscard]] QPushButton* decryptMessageButton() const { return Find<QPushButton>("decryptMessageButton"); }
    [[nodiscard]] QGroupBox* messagePageBox() const { return Find<QGroupBox>("messagePageBox"); }
    [[nodiscard]] QStackedWidget* messages() const { return Find<QStackedWidget>("messages"); }
    [[nodiscard]] QPlainTextEdit* sourceMessageField() const { return Find<QPlainTextEdit>("sourceMessageField"); }
    [[nodiscard]] QPlainTextEdit* destinationMessageField() const {
        return Find<QPlainTextEdit>("destinationMessageField");
    }
    [[nodiscard]] QGroupBox* infoPageBox() const { return Find<QGroupBox>("infoPageBox"); }
    [[nodiscard]] QLabel* infoTitle() const { return Find<QLabel>("infoTitle"); }
    [[nodiscard]] QPlainTextEdit* methodsInfo() const { return Find<QPlainTextEdit>("methodsInfo"); }
    [[nodiscard]] QPushButton* lessOptionsButton() const { return Find<QPushButton>("lessOptionsButton"); }
    [[nodiscard]] QCheckBox* writeBackBox() const { return Find<QCheckBox>("writeBackBox"); }
    [[nodiscard]] QCheckBox* swapOnDiskBox() const { return Find<QCheckBox>("swapOnDiskBox"); }
    [[nodiscard]] ExitLineEdit* swapFolderField() const { return Find<ExitLineEdit>("swapFolderField"); }
    [[nodiscard]] RadioGroup* compressionLevelGroup() const { return Find<RadioGroup>("compressionLevelGroup"); }
    [[nodiscard]] QGroupBox* pluginBox() const { return Find<QGroupBox>("pluginBox"); }
    [[nodiscard]] QLabel* pluginNameLabel() const { return Find<QLabel>("pluginNameLabel"); }
    [[nodiscard]] QLabel* pluginVersionLabel() const { return Find<QLabel>("pluginVersionLabel"); }
    [[nodiscard]] DestinationDialog* destinationDialog() const {
        return Dialog<DestinationDialog>("destinationDialog");
    }
    [[nodiscard]] PasswordAgainDialog* passwordAgainDialog() const {
        return Dialog<PasswordAgainDialog>("passwordAgainDialog");
    }

private:
    // Looks at every descendant of the direct child named "front", not just its direct children.
    // Controls outside that stack are found only through Dialog.
    template <typename T> [[nodiscard]] T* Find(const char* name) const {
        const auto* front = m_form.findChild<QWidget*>(QStringLiteral("front"), Qt::FindDirectChildrenOnly);
        if (front == nullptr) {
            // qFatal aborts the whole test process instead of failing one test.
            qFatal("the main window has no \"front\" stack");
        }
        return One<T>(front->findChildren<T*>(QString::fromLatin1(name)), name);
    }
    template <typename T> [[nodiscard]] T* Dialog(const char* name) const {
        // Only direct children of the window count, so a same-named widget deeper in the tree is
        // neither found nor counted as a duplicate.
        return One<T>(m_form.findChildren<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly), name);
    }
    template <typename T> [[nodiscard]] static T* One(const QList<T*>& found, const char* name) {
        // Both zero matches and two or more matches abort. For example, two "progressBar" widgets
        // end the run with "2 controls of the main window are named progressBar".
        if (found.size() != 1) {
            qFatal("%lld controls of the main window are named %s", static_cast<long long>(found.size()), name);
        }
        return found.front();
    }

    const MainWindow& m_form;
};

// Cheap to call repeatedly: the object holds only a reference.
[[nodiscard]] inline FormControls Controls(const MainWindow& form) {
    return FormControls(form);
}

// The lines of the main window's log.
inline QStringList LogLines(const MainWindow& form) {
    // SkipEmptyParts drops blank lines, so an empty log gives an empty list.
    return form.logView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tarnwick::testing
