/*
 * Drives the real main window end to end, through its buttons, drops and event pump, to check
 * whole encode and decode runs inside a sandbox of folders. init gives each test a fresh sandbox,
 * a source file of seeded pseudo-random bytes and a HookedForm. cleanup destroys the form before
 * the sandbox. Dialogs::NameNextFile queues the path an open dialog will return, and ShownTexts
 * and LogLines read back the boxes and log lines a run produced. HookedForm's duringRun hook lets
 * a test act from inside a run's pump, which is how cancel, close, repeated clicks and drops
 * mid-run are reached. FileSizeLimit turns a resource limit into a write that fails part way.
 */
#include "GuiTestSupport.h"

#include "base/Format.h"
#include "tests/support/MethodRows.h"

#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/RadioGroup.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>

using namespace tarnwick;
using tarnwick::testing::Controls;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::LogLines;
using tarnwick::testing::ReadFile;
using tarnwick::testing::ShownTexts;
using tarnwick::testing::WriteFile;

namespace {

// The real window, with a hook that runs once in the first event pump of a chunk loop (busy flag set),
// where a user's click would land while a run is going.
class HookedForm : public MainWindow {
public:
    // The action is moved out and the member cleared before it is called, so a nested PumpEvents
    // reached from inside the action finds the hook empty and cannot run it a second time.
    std::function<void()> duringRun;
    // Counts every pump, busy or not; the round-trip test needs more than 10 to show that the run
    // yielded to the event loop while it worked.
    int pumps = 0;

    // While Busy() is false the hook stays armed for a later run; the base pump runs after the
    // action in every case.
    void PumpEvents() override {
        ++pumps;
        if (Busy() && duringRun) {
            auto action = std::move(duringRun);
            duringRun = nullptr;
            action();
        }
        MainWindow::PumpEvents();
    }
};

// With a fixed seed QRandomGenerator repeats its sequence, so the same size and seed always give
// the same bytes. bounded(256) yields 0 to 255 before the cast. Uninitialized skips zero-filling
// because every byte is overwritten.
QByteArray Pattern(int size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

// Lowers this process's file size limit for its lifetime, with SIGXFSZ ignored: a write past the limit
// then fails with EFBIG as on a full disk instead of ending the process.
class FileSizeLimit {
public:
    // Only the soft limit rlim_cur is lowered and the hard limit is kept, so no privilege is
    // needed and the saved value can be put back. The old SIGXFSZ handler is kept for the
    // destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        // Active() reports whether the limit took hold; the test checks it, so a limit that
        // silently failed cannot let the run pass.
        m_active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        // The limit is restored before the handler, so while the default signal action returns the
        // lowered limit is already gone.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Copying is deleted because two copies would each restore the limit and handler in their
    // destructors.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool Active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

// The run's last line carries a duration that varies, so tests match only its shape: "Completed
// for 0 s." matches, "Completed for s." does not.
bool IsTimingLine(const QString& line) {
    static const QRegularExpression timing(QStringLiteral("^Completed for \\d+ s\\.$"));
    return timing.match(line).hasMatch();
}

// Sends a drag-enter and then a drop at the widget's centre, the order a real drag delivers them,
// carrying one local-file URL. sendEvent is synchronous, so the stack-held mime data outlives both
// events.
void Drop(QWidget* target, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

// Each private slot is one Qt Test case, with init before it and cleanup after it, so no case sees
// another's files, window or queued dialog answers.
class RunTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiSandbox> m_sandbox;
    std::unique_ptr<HookedForm> m_form;
    QString m_source;
    // The exact bytes written to m_source, kept so that decodes can be compared byte for byte.
    QByteArray m_plain;

    HookedForm& Form() { return *m_form; }
    // Method "1st" and a password, chosen with the controls.
    void PrepareRun(const QString& password = QStringLiteral("Secret pass under a purple umbrella"),
                    int methodIndex = 0) {
        // The method is picked with a real click so the group's click handling runs.
        // TakeShownBoxes then drops any box that the choice raised, such as a method hint, so
        // later ShownTexts checks see only the run's own boxes.
        m_form->methodGroup->Button(methodIndex)->click();
        m_form->passwordField->setText(password);
        Dialogs::TakeShownBoxes();
    }
    // Every run takes the password out of the window: the next one needs it typed again.
    void RetypePassword() { m_form->passwordField->setText(QStringLiteral("Secret pass under a purple umbrella")); }
    [[nodiscard]] QString Work(const QString& name) const { return m_sandbox->WorkDir() + QLatin1Char('/') + name; }
    [[nodiscard]] QStringList WorkEntries() const {
        // Hidden files are listed too, so a leftover temporary whose name starts with a dot would
        // still fail the checks that only the container remains.
        return QDir(m_sandbox->WorkDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void init() {
        // The sandbox exists before the window is built, and cleanup destroys the window first, so
        // its teardown still finds the sandbox's folders.
        m_sandbox = std::make_unique<GuiSandbox>();
        const QString sourceDir = m_sandbox->MakeDir(QStringLiteral("src"));
        m_source = sourceDir + QStringLiteral("/report.txt");
        // Several chunks and a short last one.
        m_plain = Pattern(300 * 1024 + 123, 7);
        WriteFile(m_source, m_plain);
        m_form = std::make_unique<HookedForm>();
    }
    void cleanup() {
        m_form.reset();
        m_sandbox.reset();
    }

    void encodeAndDecodeThroughTheButtons() {
        HookedForm& f = Form();
        PrepareRun();
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();

        const QString container = Work(QStringLiteral("report.mox"));
        QVERIFY(QFile::exists(container));
        QVERIFY(ShownTexts().isEmpty());
        QStringList log = LogLines(f);
        // The six lines are the light-method warning, the file name, the method count, the
        // completion line, the destination and the timing line.
        QCOMPARE(log.size(), 6);
        QCOMPARE(log[0], QStringLiteral("The method \"1st\" only keeps casual eyes out; use VTR+ for secrets."));
        QCOMPARE(log[1], QStringLiteral("Encrypting report.txt"));
        QCOMPARE(log[2], QStringLiteral("Encrypting with 1 method"));
        QCOMPARE(log[3], QStringLiteral("Encrypting completed with 0 errors."));
        // Where the container went, from the root.
        QCOMPARE(log[4], QStringLiteral("Written to ") + m_sandbox->Root() + QStringLiteral("/desk/report.mox"));
        QVERIFY2(IsTimingLine(log[5]), qPrintable(log[5]));
        // After a run the window sits on tab 1 with the processing page in front, and it shows the
        // source path, its size and the mode text.
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), 1);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).processingPageBox());
        QCOMPARE(Controls(f).fileValue()->text(), m_source);
        QCOMPARE(Controls(f).sizeValue()->text(), QString::number(m_plain.size()));
        QCOMPARE(Controls(f).modeValue()->text(), QStringLiteral("Internal 1"));
        QCOMPARE(Controls(f).progressBar()->value(), 100);
        QCOMPARE(Controls(f).percentValue()->text(), QStringLiteral("100%"));
        QVERIFY(!Controls(f).cancelButton()->isEnabled());
        QVERIFY(!f.Busy());
        // More than 10 pumps shows that the run handed control back to the event loop many times
        // instead of blocking once.
        QVERIFY(f.pumps > 10);
        // The open dialog made the chosen file's folder the working directory.
        QCOMPARE(QDir::currentPath(), QFileInfo(m_source).absolutePath());
        const QByteArray sealed = ReadFile(container);
        // 307323 plain bytes become a 307335-byte container: this method adds a fixed 12 bytes.
        QCOMPARE(sealed.size(), m_plain.size() + 12);
        // The first 64 plain bytes must not appear anywhere, which shows that the content was
        // transformed and not copied.
        QVERIFY(!sealed.contains(m_plain.left(64)));

        // Decode into the working directory, which now holds the source: move the source aside first.
        const QString original = m_sandbox->Root() + QStringLiteral("/src/original.txt");
        // The decode restores report.txt under the source's own name, so the source must be moved
        // out of that place before its output can be compared.
        QVERIFY(QFile::rename(m_source, original));
        f.logView->clear();
        // The run took the password out of the window.
        QVERIFY(f.passwordField->text().isEmpty());
        RetypePassword();
        Dialogs::NameNextFile(container);
        f.decodeButton->click();
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(ReadFile(m_source), m_plain);
        log = LogLines(f);
        QCOMPARE(log.size(), 6);
        QCOMPARE(log[0], QStringLiteral("Decrypting report.mox"));
        QCOMPARE(log[1], QStringLiteral("File version 1.5a"));
        QCOMPARE(log[2], QStringLiteral("Encrypted by 1 method"));
        QCOMPARE(log[3], QStringLiteral("Decrypting completed with 0 errors."));
        QCOMPARE(log[4], QStringLiteral("Restored to ") + m_sandbox->Root() + QStringLiteral("/src/report.txt"));
        QVERIFY2(IsTimingLine(log[5]), qPrintable(log[5]));
        QCOMPARE(Controls(f).fileValue()->text(), container);
        // On decode the size shown is the container's, not the restored file's.
        QCOMPARE(Controls(f).sizeValue()->text(), QString::number(sealed.size()));
        QCOMPARE(Controls(f).modeValue()->text(), QStringLiteral("Internal 1"));
        QCOMPARE(Controls(f).percentValue()->text(), QStringLiteral("100%"));
        QVERIFY(!Controls(f).cancelButton()->isEnabled());
        // The decode's dialog picked the container, so the working directory moves to the work
        // folder.
        QCOMPARE(QDir::currentPath(), m_sandbox->WorkDir());
    }

    // A run takes the password out of the window, whether it completes or is refused: the field is
    // empty, its text zeroed where the widget kept it, and no undo brings it back.
    void everyRunEmptiesThePasswordField() {
        HookedForm& f = Form();
        // The password starts empty with method index 5. It is then typed key by key, so that the
        // text enters the widget's edit history and the undo check below means something.
        PrepareRun(QString(), 5);
        Controls(f).showPasswordBox()->click();
        QCOMPARE(f.passwordField->echoMode(), QLineEdit::Normal);
        QTest::keyClicks(f.passwordField, QStringLiteral("Secret pass under a purple umbrella"));
        const QString typed = f.passwordField->text();
        QCOMPARE(typed, QStringLiteral("Secret pass under a purple umbrella"));
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(QFile::exists(Work(QStringLiteral("report.mox"))));
        QVERIFY(f.passwordField->text().isEmpty());
        // typed shares its buffer with the field's text through Qt's implicit sharing, so this
        // expects that buffer overwritten in place: 35 NUL characters for the 35-character
        // password.
        QCOMPARE(typed, QString(typed.size(), QChar()));
        f.passwordField->undo();
        QVERIFY(f.passwordField->text().isEmpty());

        // "abc" has 3 characters, one below the 4-character minimum. The decode is refused, yet
        // the field is still emptied.
        QTest::keyClicks(f.passwordField, QStringLiteral("abc"));
        f.decodeButton->click();
        QCOMPARE(ShownTexts(), QStringList{"Password length minimum 4 chars!"});
        QVERIFY(f.passwordField->text().isEmpty());
    }

    void everyMethodRoundTrips_data() {
        QTest::addColumn<int>("row");
        // One row per kMethodRows entry, named by its caption, carrying only the row index.
        for (int i = 0; i < static_cast<int>(std::size(tarnwick::testing::kMethodRows)); ++i) {
            QTest::newRow(tarnwick::testing::kMethodRows[i].caption) << i;
        }
    }
    // The method choice's buttons pick the methods in order, and the window shows what each run sets
    // (the plug-in's mode text with the labels of the plug-in bound at start).
    void everyMethodRoundTrips() {
        QFETCH(int, row);
        const tarnwick::testing::MethodRow& method = tarnwick::testing::kMethodRows[row];
        const QString mode = QString::fromUtf8(method.mode);
        const QString name = QString::fromUtf8(method.logName);
        HookedForm& f = Form();
        f.OnActivated();
        // Method codes are 1-based and button indexes 0-based, so code 1 is button 0.
        PrepareRun(QStringLiteral("Secret pass under a purple umbrella"), method.code - 1);
        QCOMPARE(f.methodGroup->Button(method.code - 1)->text(), QString::fromUtf8(method.caption));
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(Controls(f).modeValue()->text(), mode);
        QVERIFY(!Controls(f).engineVersionValue()->text().isEmpty());
        QVERIFY(LogLines(f).contains(QStringLiteral("Encrypting with ") + name + QStringLiteral(" method")));
        // Only the methods that merely hide data say so, first thing.
        const bool light =
            method.code == kMethodCodeFile || method.code == kMethodBFish || method.code == kMethodPlugin;
        QCOMPARE(LogLines(f).first().contains(QStringLiteral("only keeps casual eyes out; use VTR+ for secrets.")),
                 light);
        const QByteArray sealed = ReadFile(Work(QStringLiteral("report.mox")));
        QVERIFY(sealed.size() >= 12);
        // Bytes 4 and 5 of the container form a little-endian 16-bit method id: 0x02 and 0x00 read
        // as 2.
        QCOMPARE(static_cast<uint8_t>(sealed[4]) | (static_cast<uint8_t>(sealed[5]) << 8), int(method.headerMethod));

        QVERIFY(QFile::remove(m_source));
        f.logView->clear();
        RetypePassword();
        Dialogs::NameNextFile(Work(QStringLiteral("report.mox")));
        f.decodeButton->click();
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(ReadFile(m_source), m_plain);
        QCOMPARE(Controls(f).modeValue()->text(), mode);
        const QStringList log = LogLines(f);
        QVERIFY(log.contains(QStringLiteral("Encrypted by ") + name + QStringLiteral(" method")));
        QVERIFY(log.contains(QStringLiteral("Decrypting completed with 0 errors.")));
        // Only the kMethodVtr row logs its times count and the write-back line.
        if (method.code == kMethodVtr) {
            QVERIFY(log.contains(QStringLiteral("Using VTRtimes=1")));
            QVERIFY(log.contains(QStringLiteral("Write-back present.")));
        }
    }

    void packedSourceRoundTrips_data() {
        QTest::addColumn<bool>("onDisk");
        // The two rows pack through a swap file on disk or through memory.
        QTest::newRow("swap file on disk") << true;
        QTest::newRow("in memory") << false;
    }
    void packedSourceRoundTrips() {
        QFETCH(bool, onDisk);
        HookedForm& f = Form();
        PrepareRun();
        Controls(f).packSourceBox()->setChecked(true);
        Controls(f).swapOnDiskBox()->setChecked(onDisk);
        // Button 0 of the compression group sets the level before the run starts.
        Controls(f).compressionLevelGroup()->Button(0)->click();
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(Controls(f).modeValue()->text(), QStringLiteral("Internal 1 with pack"));
        // No pack file is left beside the container.
        QCOMPARE(WorkEntries(), QStringList{"report.mox"});

        QVERIFY(QFile::remove(m_source));
        RetypePassword();
        Dialogs::NameNextFile(Work(QStringLiteral("report.mox")));
        f.decodeButton->click();
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(ReadFile(m_source), m_plain);
        // The source folder holds only the restored file, so unpacking left no swap file there
        // either.
        QCOMPARE(QDir(m_sandbox->Root() + QStringLiteral("/src")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"report.txt"});
    }

    void cancelWhilePackingLeavesNothing() {
        HookedForm& f = Form();
        PrepareRun();
        Controls(f).packSourceBox()->setChecked(true);
        QString modeWhenCancelled;
        // The hook fires at the first busy pump, so it reads the mode text during the pack phase.
        // "Packing..." proves that the cancel landed there.
        f.duringRun = [&] {
            modeWhenCancelled = Controls(f).modeValue()->text();
            Controls(f).cancelButton()->click();
        };
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QCOMPARE(modeWhenCancelled, QStringLiteral("Packing..."));
        // A cancel while packing reports a box different from the "Operation canceled!" box of a
        // cancel during encryption.
        QCOMPARE(ShownTexts(), QStringList{"User Aborted Operation"});
        QVERIFY(WorkEntries().isEmpty());
        QVERIFY(!f.Busy());
        QVERIFY(!Controls(f).cancelButton()->isEnabled());
    }

    void wrongPasswordLeavesNoOutput() {
        HookedForm& f = Form();
        PrepareRun();
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(QFile::remove(m_source));
        // A different password must fail the decode, and neither the output nor any hidden
        // temporary may appear in the source folder.
        f.passwordField->setText(QStringLiteral("Other pass"));
        Dialogs::NameNextFile(Work(QStringLiteral("report.mox")));
        f.decodeButton->click();
        QCOMPARE(ShownTexts(), QStringList{"Wrong password or file damaged!"});
        QVERIFY(!QFile::exists(m_source));
        QCOMPARE(QDir(m_sandbox->Root() + QStringLiteral("/src")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A name's control characters are shown escaped in the log: it can neither forge a log line nor
    // reach the screen as a control code.
    void controlCharactersInNamesAreShownEscaped() {
        HookedForm& f = Form();
        const QString name = QStringLiteral("a\nEncrypting completed with 0 errors.\x1b[2J.txt");
        // The newline and ESC characters are shown as \x0A and \x1B, in uppercase hex, while the
        // file on disk keeps its raw name.
        const QString shown = QStringLiteral("a\\x0AEncrypting completed with 0 errors.\\x1B[2J");
        const QString source = m_sandbox->Root() + QStringLiteral("/src/") + name;
        WriteFile(source, QByteArray("three"));
        const auto noControlCharacters = [](const QString& text) {
            return std::none_of(text.begin(), text.end(),
                                [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
        };
        PrepareRun();
        Dialogs::NameNextFile(source);
        f.encodeButton->click();
        QVERIFY(QFile::exists(Work(QStringLiteral("a\nEncrypting completed with 0 errors.\x1b[2J.mox"))));
        QStringList log = LogLines(f);
        QVERIFY2(log.contains(QStringLiteral("Encrypting ") + shown + QStringLiteral(".txt")),
                 qPrintable(log.join('|')));
        // The name's line, the line of where the container went, and the run's own completion line.
        QCOMPARE(log.filter(QStringLiteral("Encrypting completed with 0 errors.")).size(), 3);
        QVERIFY2(log.contains(QStringLiteral("Written to ") + Work(shown + QStringLiteral(".mox"))),
                 qPrintable(log.join('|')));
        // An exact match of 1 means that the text embedded in the name never stood as a line of
        // its own.
        QCOMPARE(log.count(QStringLiteral("Encrypting completed with 0 errors.")), 1);
        // No line holds a character below 0x20 or the 0x7F character.
        QVERIFY(std::all_of(log.begin(), log.end(), noControlCharacters));
    }

    // The real output device fails part way (file size limit): the run counts the error and leaves no
    // partial container. A restored output that cannot be created at all shows the box.
    void writeFailuresThroughTheWindow() {
        HookedForm& f = Form();
        PrepareRun();
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(ShownTexts().isEmpty());
        const QString container = Work(QStringLiteral("report.mox"));
        // The first encode makes a good container that is put back later, so the decode reaches
        // the point of creating its output.
        const QByteArray good = ReadFile(container);
        QVERIFY(QFile::remove(container));
        f.logView->clear();
        {
            // 64 * 1024 = 65536 bytes, far below the 307335-byte container, so the write fails
            // part way. The block ends the limit before any check.
            FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.Active());
            RetypePassword();
            Dialogs::NameNextFile(m_source);
            f.encodeButton->click();
        }
        // A write error during encode is counted in the log; no box is shown for it.
        QVERIFY(ShownTexts().isEmpty());
        QVERIFY(LogLines(f).contains(QStringLiteral("Encrypting completed with 1 errors.")));
        QCOMPARE(WorkEntries(), QStringList());
        // Nothing was written, so no line says where it went.
        QCOMPARE(LogLines(f).filter(QStringLiteral(" to /")), QStringList());

        WriteFile(container, good);
        QVERIFY(QFile::remove(m_source));

        // A folder under the restored name: the output cannot be opened.
        QVERIFY(QDir().mkpath(m_source));
        RetypePassword();
        Dialogs::NameNextFile(container);
        f.decodeButton->click();
        QCOMPARE(ShownTexts(), QStringList{"File write error!"});
        QVERIFY(QFileInfo(m_source).isDir());
        // The folder is still empty, so nothing was written into it under the restored name.
        QVERIFY(QDir(m_source).isEmpty());
        QCOMPARE(LogLines(f).filter(QStringLiteral(" to /")), QStringList());
    }

    void shortPasswordStopsBeforeTheDialog() {
        HookedForm& f = Form();
        // The window is shown and made active so focus is real. Focus is moved away first, and the
        // refusal must bring it back to the password field.
        f.show();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        PrepareRun(QStringLiteral("abc"));
        Controls(f).showPasswordBox()->setFocus();
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QCOMPARE(ShownTexts(), QStringList{"Password length minimum 4 chars!"});
        // QTRY polls, since the focus may only move when events are processed.
        QTRY_VERIFY(f.passwordField->hasFocus());
        QVERIFY(WorkEntries().isEmpty());
        // No output and no log lines: the check stops the run before any of it starts.
        QVERIFY(LogLines(f).isEmpty());
    }

    // "Cancel operation", or Escape on the Processing page where the focus happens to be.
    void cancelDuringARunLeavesNoContainer_data() {
        // Only the Escape row needs the window on screen, because the key goes to the focused
        // widget.
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel operation") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelDuringARunLeavesNoContainer() {
        QFETCH(bool, escape);
        HookedForm& f = Form();
        if (escape) {
            f.show();
            QVERIFY(QTest::qWaitForWindowActive(&f));
        }
        PrepareRun();
        bool cancelEnabled = false;
        bool processingInFront = false;
        f.duringRun = [&] {
            cancelEnabled = Controls(f).cancelButton()->isEnabled();
            // A visible Cancel button proves the processing page is in front; the click row does
            // not show the window, so it sets this to true.
            processingInFront = Controls(f).cancelButton()->isVisible() || !escape;
            if (escape) {
                QWidget* focused = QApplication::focusWidget();
                // If no widget has focus, the key goes to the form itself.
                QTest::keyClick(focused != nullptr ? focused : &f, Qt::Key_Escape);
            } else {
                Controls(f).cancelButton()->click();
            }
        };
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(cancelEnabled);
        QVERIFY(processingInFront);
        QCOMPARE(ShownTexts(), QStringList{"Operation canceled!"});
        QVERIFY(WorkEntries().isEmpty());
        const QStringList log = LogLines(f);
        QVERIFY(!log.isEmpty());
        // A cancelled run still ends with its timing line, but no line says "completed".
        QVERIFY(IsTimingLine(log.last()));
        QVERIFY(!log.join(QLatin1Char('\n')).contains(QStringLiteral("completed")));
        QVERIFY(!Controls(f).cancelButton()->isEnabled());
        QVERIFY(!f.Busy());
        QCOMPARE(ReadFile(m_source), m_plain);
    }

    void secondRunDuringARunIsIgnored() {
        HookedForm& f = Form();
        PrepareRun();
        const QString other = m_sandbox->Root() + QStringLiteral("/src/other.txt");
        WriteFile(other, "other");
        // This starts true, so the test also fails if the hook never ran.
        bool dropTaken = true;
        f.duringRun = [&] {
            Dialogs::NameNextFile(other);
            f.encodeButton->click();
            f.decodeButton->click();
            dropTaken = f.DropFile(other);
        };
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        QVERIFY(!dropTaken);
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(WorkEntries(), QStringList{"report.mox"});
        // One run's lines: the light method's warning, three of the run, where it went, its timing.
        QCOMPARE(LogLines(f).size(), 6);
        // The name queued for the ignored click was never asked for.
        QCOMPARE(f.ChooseFileToEncode(), std::optional<std::string>(QFile::encodeName(other).toStdString()));
    }

    void closingDuringARunCancelsAndSavesNothing() {
        HookedForm& f = Form();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        Controls(f).saveOptionsBox()->setChecked(true);
        PrepareRun();
        // This starts true, so a hook that never ran also fails the check below.
        bool closedAtOnce = true;
        f.duringRun = [&] {
            f.close();
            closedAtOnce = !f.isVisible();
        };
        Dialogs::NameNextFile(m_source);
        f.encodeButton->click();
        // The window stays until the run has cleaned up, then closes without saving.
        QVERIFY(!closedAtOnce);
        QVERIFY(!f.isVisible());
        QCOMPARE(ShownTexts(), QStringList{"Operation canceled!"});
        QVERIFY(WorkEntries().isEmpty());
        // The save-options box was checked, yet no settings file exists: a close during a run
        // saves nothing.
        QVERIFY(!QFile::exists(m_sandbox->SettingsFile()));
    }

    void droppedFilesStartTheMatchingRun() {
        HookedForm& f = Form();
        PrepareRun();
        Drop(Controls(f).mainPageBox(), m_source);
        // The drop starts the run from the event loop, so the checks poll with QTRY.
        QTRY_VERIFY(QFile::exists(Work(QStringLiteral("report.mox"))));
        QTRY_VERIFY(!f.Context().Running());
        QCOMPARE(LogLines(f).value(1), QStringLiteral("Encrypting report.txt"));

        QVERIFY(QFile::remove(m_source));
        f.logView->clear();
        RetypePassword();
        Drop(Controls(f).mainPageBox(), Work(QStringLiteral("report.mox")));
        // The encode's open dialog left the working directory, so the destination, at the source's folder.
        QTRY_COMPARE(ReadFile(m_source), m_plain);
        QCOMPARE(LogLines(f).first(), QStringLiteral("Decrypting report.mox"));
        QVERIFY(ShownTexts().isEmpty());
    }

    void droppedFileIsNotKeptForALaterDialog() {
        HookedForm& f = Form();
        PrepareRun(QString());
        QVERIFY(f.DropFile(m_source));
        QStringList shown;
        // The comma expression collects boxes on each poll until one arrives.
        QTRY_VERIFY((shown << ShownTexts(), !shown.isEmpty()));
        QCOMPARE(shown, QStringList{"First enter password!"});
        // Nothing is queued for the encode dialog: the dropped path was not kept for a later
        // choice.
        QCOMPARE(f.ChooseFileToEncode(), std::optional<std::string>());
        QVERIFY(WorkEntries().isEmpty());
    }

    void dropsRefusedInMultiFileMode() {
        HookedForm& f = Form();
        PrepareRun();
        f.multiFileBox->setChecked(true);
        QVERIFY(!f.DropFile(m_source));
        // In multi-file mode any drop is refused, and a folder is refused in either mode.
        QVERIFY(!f.DropFile(m_sandbox->Root() + QStringLiteral("/src")));
        f.multiFileBox->setChecked(false);
        QVERIFY(!f.DropFile(m_sandbox->Root() + QStringLiteral("/src")));
        // Waiting 20 ms lets any queued run start, so the empty work folder and log are
        // meaningful.
        QTest::qWait(20);
        QVERIFY(WorkEntries().isEmpty());
        QVERIFY(LogLines(f).isEmpty());
    }
};

QTEST_MAIN(RunTest)
#include "RunTest.moc"
