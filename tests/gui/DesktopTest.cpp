/*
 * Drives the main window through Qt Test as a user would: opening files as if from the command
 * line, typing passwords, choosing methods and pressing "ENcode" and "DEcode". It then checks the
 * log, the waiting files, the files written in the sandbox and the boxes shown. init gives each
 * test a fresh GuiSandbox and a source report.txt; cleanup tears both down. Dialogs run scripted
 * by default, and the tests read and clear the recorded boxes with ShownTexts and TakeShownBoxes.
 * Two tests switch scripting off and catch the real message box with a 5 ms polling timer instead.
 */
#include "GuiTestSupport.h"

#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/PasswordAgainDialog.h"
#include "ui/RadioGroup.h"
#include "vdrive/VirtualDriveWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace tarnwick;
using tarnwick::testing::Controls;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::LogLines;
using tarnwick::testing::ReadFile;
using tarnwick::testing::ShownTexts;
using tarnwick::testing::WhenShown;
using tarnwick::testing::WriteFile;

class DesktopTest : public QObject {
    Q_OBJECT

private:
    // Set only by the hint test, so that its polling lambda can reach the window while it is built
    // and shown. cleanup destroys it before anything else.
    std::unique_ptr<GuiSandbox> m_sandbox;
    std::unique_ptr<MainWindow> m_form;
    QString m_source;
    QByteArray m_plain;

    void ShowActive(MainWindow& form) {
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    [[nodiscard]] QString Work(const QString& name) const { return m_sandbox->WorkDir() + QLatin1Char('/') + name; }

private slots:
    void init() {
        m_sandbox = std::make_unique<GuiSandbox>();
        m_source = m_sandbox->MakeDir(QStringLiteral("src")) + QStringLiteral("/report.txt");
        // A 43-byte line repeated 400 times gives 17200 bytes, compared byte for byte after a
        // round trip.
        m_plain = QByteArray("a report that must come back byte for byte\n").repeated(400);
        WriteFile(m_source, m_plain);
    }
    // Turns scripted dialogs back on after the two tests that switch them off, so the next test
    // starts scripted. The window is released before the sandbox.
    void cleanup() {
        m_form.reset();
        Dialogs::SetScripted(true);
        m_sandbox.reset();
    }

    // Of the two files opened, the missing one is logged and dropped, and only the existing one
    // waits.
    void fileFromTheCommandLineWaitsForThePassword() {
        MainWindow form;
        form.OpenFiles({m_source, Work(QStringLiteral("missing.txt"))});
        QCOMPARE(form.WaitingFiles(), QStringList{m_source});
        QCOMPARE(LogLines(form), (QStringList{
                                     QStringLiteral("\"%1\" cannot be opened: no such file.").arg(Work("missing.txt")),
                                     QStringLiteral("\"report.txt\" will be encoded: type the password, choose the "
                                                    "method and press \"ENcode\"."),
                                 }));
        ShowActive(form);
        // Once the window is shown, focus starts in the password field.
        QCOMPARE(QApplication::focusWidget(), form.passwordField);

        // Without the password the run is refused and the file keeps waiting; "DEcode" opens its own dialog.
        form.encodeButton->click();
        QCOMPARE(form.WaitingFiles(), QStringList{m_source});
        form.decodeButton->click();
        QCOMPARE(form.WaitingFiles(), QStringList{m_source});
        QVERIFY(!QFile::exists(Work(QStringLiteral("report.mox"))));
        // Clears the boxes the two refused clicks showed, so the later ShownTexts check sees only
        // what the real run shows.
        Dialogs::TakeShownBoxes();

        // With method 5 and a password, the waiting file is encoded. The container appears in the
        // work directory, not beside the source in src.
        form.methodGroup->Button(5)->click();
        QTest::keyClicks(form.passwordField, QStringLiteral("Secret pass"));
        form.encodeButton->click();
        QVERIFY(form.WaitingFiles().isEmpty());
        QVERIFY(QFile::exists(Work(QStringLiteral("report.mox"))));
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(LogLines(form).filter(QStringLiteral("Encrypting completed with 0 errors.")).size(), 1);
    }

    // A folder (the file manager's "Encrypt with Tarnwick" on a folder) opens the virtual drive window
    // with the folder gathered, multi-file mode off or on; closed without a container, it waits again.
    void folderFromTheCommandLineIsGatheredIntoTheVirtualDrive_data() {
        // The second row checks that a folder whose name ends like a container is still gathered
        // as a folder.
        QTest::addColumn<QString>("name");
        QTest::newRow("folder") << QStringLiteral("docs");
        QTest::newRow("folder named like a container") << QStringLiteral("old.mox");
    }
    void folderFromTheCommandLineIsGatheredIntoTheVirtualDrive() {
        QFETCH(QString, name);
        const QString folder = m_sandbox->MakeDir(QStringLiteral("src/") + name);
        WriteFile(folder + QStringLiteral("/a.txt"), "a");
        MainWindow form;
        form.OpenFiles({folder});
        QCOMPARE(form.WaitingFiles(), QStringList{folder});
        QCOMPARE(LogLines(form), QStringList{QStringLiteral("\"%1\" will be packed: type the password and press "
                                                            "\"ENcode\"; the virtual drive window opens with the "
                                                            "folder gathered.")
                                                 .arg(name)});
        ShowActive(form);
        QVERIFY(!form.multiFileBox->isChecked());
        QTest::keyClicks(form.passwordField, QStringLiteral("Secret pass"));
        QStringList gathered;
        auto* window = form.virtualDriveWindow;
        // The rows are read 50 ms after the window appears, on a timer owned by the window. reject
        // then closes it without making a container.
        WhenShown(*this, window, [&] {
            QTimer::singleShot(50, window, [&] {
                for (int row = 0; row < window->setPane->rowCount(); ++row) {
                    gathered << QString::fromStdString(window->setPane->RowName(row));
                }
                window->reject();
            });
        });
        form.encodeButton->click();
        // The folder shows up as a single row under its own name. After the rejection it waits
        // again, and multi-file mode stays off.
        QCOMPARE(gathered, QStringList{name});
        QCOMPARE(form.WaitingFiles(), QStringList{folder});
        QVERIFY(!form.multiFileBox->isChecked());
        Dialogs::TakeShownBoxes();
    }

    void containerWaitsAgainAfterAWrongPassword() {
        const QString container = Work(QStringLiteral("report.mox"));
        {
            MainWindow writer;
            writer.methodGroup->Button(5)->click();
            writer.passwordField->setText(QStringLiteral("Secret pass"));
            Dialogs::NameNextFile(m_source);
            writer.encodeButton->click();
        }
        QVERIFY(QFile::exists(container));
        QVERIFY(QFile::remove(m_source));
        // The decoded report.txt is expected in the work directory, made current here.
        QDir::setCurrent(m_sandbox->WorkDir());
        Dialogs::TakeShownBoxes();

        MainWindow form;
        form.OpenFiles({container});
        const QString waiting =
            QStringLiteral("\"report.mox\" will be decoded: type the password and press \"DEcode\".");
        QCOMPARE(LogLines(form), QStringList{waiting});
        ShowActive(form);
        QTest::keyClicks(form.passwordField, QStringLiteral("Wrong pass"));
        form.decodeButton->click();
        // A wrong password shows one box and leaves the container waiting. The log ends on the
        // same waiting line, so the user can simply retype and press "DEcode" again.
        QCOMPARE(ShownTexts(), QStringList{QStringLiteral("Wrong password or file damaged!")});
        QCOMPARE(form.WaitingFiles(), QStringList{container});
        QCOMPARE(LogLines(form).constLast(), waiting);

        form.passwordField->setText(QStringLiteral("Secret pass"));
        form.decodeButton->click();
        QVERIFY(form.WaitingFiles().isEmpty());
        // With the right password the waiting list empties, and the decoded file equals the 17200
        // original bytes.
        QCOMPARE(ReadFile(Work(QStringLiteral("report.txt"))), m_plain);
    }

    // Two files in different folders wait together. The first run takes the password, so the
    // second run needs it typed again.
    void laterFilesFollowOnceThePasswordIsThere() {
        const QString second = m_sandbox->MakeDir(QStringLiteral("src2")) + QStringLiteral("/notes.txt");
        WriteFile(second, QByteArray("notes\n"));
        MainWindow form;
        form.OpenFiles({m_source, second});
        ShowActive(form);
        form.methodGroup->Button(5)->click();
        form.passwordField->setText(QStringLiteral("Secret pass"));
        Dialogs::TakeShownBoxes();
        form.encodeButton->click();
        QVERIFY(QFile::exists(Work(QStringLiteral("report.mox"))));
        // The run took the password out of the window: the next file waits until it is typed again.
        QCOMPARE(form.WaitingFiles(), QStringList{second});
        QCOMPARE(LogLines(form).constLast(),
                 QStringLiteral("\"notes.txt\" will be encoded: type the password, choose the method and press "
                                "\"ENcode\"."));
        form.passwordField->setText(QStringLiteral("Secret pass"));
        form.encodeButton->click();
        // QTRY_VERIFY polls, which lets the second run finish after click returns.
        QTRY_VERIFY(form.WaitingFiles().isEmpty());
        // The first file's folder became the working directory, and so the second one's destination.
        QVERIFY(QFile::exists(m_sandbox->Root() + QStringLiteral("/src/notes.mox")));
        QVERIFY(ShownTexts().isEmpty());
    }

    // Page 2 holds the three times boxes. Each box gets "10" with the cursor at its end. The
    // cursor must not sit before the end of the unscrolled text and must not reach past the edit's
    // width. A failure names the box.
    void timesBoxesShowTen() {
        MainWindow form;
        ShowActive(form);
        Controls(form).pageTabs()->setCurrentIndex(2);
        for (QComboBox* box :
             {Controls(form).vtrTimesBox(), Controls(form).firstTimesBox(), Controls(form).secondTimesBox()}) {
            box->setEditText(QStringLiteral("10"));
            QLineEdit* edit = box->lineEdit();
            edit->setCursorPosition(edit->text().size());
            // A line edit scrolls its text when it is too narrow: then the cursor at the end sits beyond
            // where the whole text, drawn from the left, would end.
            const int textEnd = edit->fontMetrics().horizontalAdvance(QStringLiteral("10"));
            const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            QVERIFY2(cursor.center().x() >= textEnd, qPrintable(box->objectName()));
            QVERIFY2(cursor.right() <= edit->width(), qPrintable(box->objectName()));
        }
        Dialogs::TakeShownBoxes();
    }

    void hintWhileLoadingAppearsCentredOverTheWindow() {
        // The settings are written before the window is built, with every listed key set to 0.
        QDir().mkpath(m_sandbox->ConfigDir() + QStringLiteral("/Tarnwick"));
        WriteFile(m_sandbox->SettingsFile(), "[Tarnwick]\nCheckPassword=0\nChoosePath=0\nUsePack=0\nTimesDef=0\n"
                                             "ShowPassword=0\nDeleteFile=0\nMethodDef=0\n");
        // Real message boxes are shown here, so the poll below must find and accept the hint
        // itself.
        Dialogs::SetScripted(false);
        bool seen = false;
        bool formVisible = false;
        QPoint boxCentre;
        QPoint formCentre;
        QString text;
        QTimer poll;
        poll.setInterval(5);
        // Every 5 ms the poll looks for an active modal message box. The first one found is
        // measured and accepted; any later one is ignored because seen is already set.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || seen) {
                return;
            }
            seen = true;
            formVisible = m_form && m_form->isVisible();
            boxCentre = box->frameGeometry().center();
            formCentre = m_form ? m_form->frameGeometry().center() : QPoint();
            text = box->text();
            box->accept();
        });
        poll.start();
        // No box may appear while the window is being constructed. It must come after show, with
        // the window already visible by then.
        m_form = std::make_unique<MainWindow>();
        QVERIFY(!seen);
        m_form->show();
        QTRY_VERIFY(seen);
        QVERIFY(formVisible);
        QVERIFY(text.startsWith(QStringLiteral("Methods: 1 fast")));
        // The box and window centres may differ by at most 4 pixels, summed over x and y.
        QVERIFY2((boxCentre - formCentre).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("box centre %1,%2, window centre %3,%4")
                                .arg(boxCentre.x())
                                .arg(boxCentre.y())
                                .arg(formCentre.x())
                                .arg(formCentre.y())));
    }

    // The two rows differ only in the case of the first letter, so the mistyped row does not match
    // the typed password.
    void clickFromThePasswordIsCarriedOutAfterReentry_data() {
        QTest::addColumn<QString>("retyped");
        QTest::addColumn<bool>("runs");
        QTest::newRow("confirmed") << QStringLiteral("Secret pass") << true;
        QTest::newRow("mistyped") << QStringLiteral("secret pass") << false;
    }
    void clickFromThePasswordIsCarriedOutAfterReentry() {
        QFETCH(QString, retyped);
        QFETCH(bool, runs);
        MainWindow form;
        ShowActive(form);
        form.methodGroup->Button(5)->click();
        // With confirmation on, pressing "ENcode" first asks for the password again in
        // passwordAgainDialog.
        Controls(form).confirmPasswordBox()->setChecked(true);
        form.passwordField->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(form.passwordField, QStringLiteral("Secret pass"));
        // Waits until focus has settled in the password field, as it would after a user typed
        // there.
        QTRY_COMPARE(QApplication::focusWidget(), form.passwordField);
        Dialogs::TakeShownBoxes();
        Dialogs::NameNextFile(m_source);
        // As soon as the dialog shows, it is filled with the row's retyped password and accepted.
        WhenShown(*this, Controls(form).passwordAgainDialog(), [&form, retyped] {
            Controls(form).passwordAgainDialog()->passwordAgainField->setText(retyped);
            Controls(form).passwordAgainDialog()->accept();
        });
        // The release is swallowed by the dialog, as under a real window system.
        QTest::mousePress(form.encodeButton, Qt::LeftButton);
        QTRY_VERIFY(!Controls(form).passwordAgainDialog()->isVisible());
        QTRY_COMPARE(QFile::exists(Work(QStringLiteral("report.mox"))), runs);
        // After the first check, another 50 ms must not change the outcome: the run happens once,
        // and only when the retyped password matched.
        QTest::qWait(50);
        QCOMPARE(QFile::exists(Work(QStringLiteral("report.mox"))), runs);
        const QStringList log = LogLines(form);
        // A late release on the button must not start a second run.
        QTest::mouseRelease(form.encodeButton, Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(LogLines(form), log);
        // The mistyped row ends with the password-dropped box and no container; the confirmed row
        // ends with no box at all.
        QCOMPARE(ShownTexts(),
                 runs ? QStringList() : QStringList{QStringLiteral("There is a mistake in input, password dropped.")});
    }

    // Shows a real information box; the poll records its width and title, then accepts it.
    void shortBoxIsWideEnoughForItsTitle() {
        Dialogs::SetScripted(false);
        int width = 0;
        QString title;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                width = box->width();
                title = box->windowTitle();
                box->accept();
            }
        });
        poll.start();
        Dialogs::Information(nullptr, QStringLiteral("No source!"));
        QCOMPARE(title, QStringLiteral("Information"));
        // Room for the title in a bold font and, beside it, the frame's icon and three buttons.
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The needed width is the bold title's advance plus 80 pixels. A title 70 pixels wide
        // would need at least 150.
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + 4 * 20;
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("width %1, needed %2").arg(width).arg(needed)));
    }

    // Runs passwordAgainDialog modally three times, rejecting each showing from WhenShown and
    // recording its frame.
    void smallDialogReopensWhereItFirstOpened() {
        MainWindow form;
        ShowActive(form);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QList<QRect> frames;
        for (int showing = 0; showing < 3; ++showing) {
            WhenShown(*this, Controls(form).passwordAgainDialog(), [&form, &frames] {
                frames << Controls(form).passwordAgainDialog()->frameGeometry();
                Controls(form).passwordAgainDialog()->reject();
            });
            QCOMPARE(Controls(form).passwordAgainDialog()->exec(), int(QDialog::Rejected));
        }
        QCOMPARE(frames.size(), 3);
        // The first showing cannot know the frame the window system adds; from then on it is known.
        QCOMPARE(frames[2], frames[1]);
        // Every showing, the first included, must be centred on the primary screen's available
        // area within 4 pixels, summed over x and y.
        for (const QRect& frame : frames) {
            QVERIFY2((frame.center() - screen.center()).manhattanLength() <= 4,
                     qPrintable(QStringLiteral("dialog centre %1,%2").arg(frame.center().x()).arg(frame.center().y())));
        }
    }

    // Run also on a 1600x900 screen at scale factor 2, where the window's natural height is more than
    // the screen's (gui_desktop_scaled): the window then shrinks to the screen, title bar included.
    void windowFitsTheScreen() {
        MainWindow form;
        ShowActive(form);
        // The whole frame, title bar included, must lie inside the screen's available area.
        const QRect screen = form.screen()->availableGeometry();
        const QRect frame = form.frameGeometry();
        QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                                                        .arg(frame.x())
                                                        .arg(frame.y())
                                                        .arg(frame.width())
                                                        .arg(frame.height())
                                                        .arg(screen.width())
                                                        .arg(screen.height())));
        // Shrinking to fit must not squeeze the log view below its minimum height.
        QVERIFY(form.logView->height() >= form.logView->minimumHeight());
    }

    // Method 3 is the checked one in a fresh window.
    void tabFromTheTabStripLandsOnTheCheckedMethod() {
        MainWindow form;
        ShowActive(form);
        QCOMPARE(form.methodGroup->ItemIndex(), 3);
        Controls(form).pageTabs()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), Controls(form).pageTabs());
        // Tab from the tab strip lands on button 3, the checked method, rather than on another
        // button of the group.
        QTest::keyClick(Controls(form).pageTabs(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.methodGroup->Button(3));
    }
};

// QTEST_MAIN supplies main with the application object. The moc include is needed because
// DesktopTest declares Q_OBJECT in this .cpp file.
QTEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
