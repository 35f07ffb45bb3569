/*
 * Qt Test suite for a full MainWindow. Before each test function, init builds a fresh GuiSandbox
 * and then the window, and cleanup tears them down in the reverse order. The tests cover the form
 * as built, the information boxes raised by method and times changes, password re-entry, swap path
 * corrections, page keys, the small dialogs' keys, the settings a run reads, the processing page,
 * the destination chooser and plug-in labels. Modal dialogs are driven by arming WhenShown before
 * the call that opens them, so the scripted action runs inside that call's modal loop. Tests that
 * send keys or move focus call ShowActive first, because focus and key delivery need an active
 * window.
 */
#include "GuiTestSupport.h"

#include "plugin/PluginHost.h"
#include "ui/DestinationDialog.h"
#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/PasswordAgainDialog.h"
#include "ui/RadioGroup.h"
#include "vdrive/ChoosePathDialog.h"
#include "vdrive/NameDialog.h"
#include "vdrive/VirtualDriveWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tarnwick;
using tarnwick::testing::Controls;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::ShownTexts;
using tarnwick::testing::WhenShown;

namespace {

// Compared verbatim with the box text, so even a one-character change in the window's wording
// breaks methodHints.
const QString kVtrHint = QStringLiteral(
    "Method: VTR+ is very slow in encrypting and maximum safest! This is special edition of this method!");
// The two spaces in "level  than" are part of the expected text.
const QString kTimesHint = QStringLiteral(
    "Variating level of VTR+ encrypting is recommended, but it have influence on speed of encrypting, set more "
    "level  than \"1\" lead to use more time for encrypting.");
// The box shown whenever a re-entered password is dropped, on the main page and on the messaging
// page alike.
const QString kDropped = QStringLiteral("There is a mistake in input, password dropped.");

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiSandbox> m_sandbox;
    std::unique_ptr<MainWindow> m_form;

    MainWindow& Form() { return *m_form; }
    // Keyboard and focus tests need the window shown and active. A failed QVERIFY here returns
    // from this helper only.
    void ShowActive() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    // The destination dialog opened by the window once: the folder its path field showed at once
    // (the folder chosen in the list first, when there is one), the button then clicked, and the
    // destination the window took.
    // Whether the destination dialog's list has a row for folder as the list last read its parent
    // (the model is not asked for the folder itself: that would add the row at once).
    static bool ListShows(DestinationDialog& dialog, const QString& folder) {
        // The search starts at the model's first index and, with MatchRecursive and a hit limit of
        // 1, walks the rows already loaded, stopping at the first exact path match.
        const QAbstractItemModel* model = dialog.folderTree->model();
        return !model
                    ->match(model->index(0, 0), QFileSystemModel::FilePathRole, folder, 1,
                            Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty();
    }
    struct DestinationShowing {
        QString shown;
        QString destination;
    };
    // The dialog is armed before DestinationFolder, which in these tests opens it because the
    // caller has checked "choose destination". The action runs inside that call and fills showing
    // through the reference capture before the call returns.
    DestinationShowing ShowDestinationDialog(MainWindow& f, const QString& choose, bool ok) {
        QObject scope;
        DestinationShowing showing;
        // Never null: One aborts the run unless exactly one dialog of that name exists.
        DestinationDialog& dialog = *Controls(f).destinationDialog();
        WhenShown(scope, &dialog, [&] {
            // An empty choose leaves the dialog at whatever folder it opened on, which is how the
            // tests check the folder it reopens at.
            if (!choose.isEmpty()) {
                dialog.SetCurrentFolder(choose);
            }
            showing.shown = dialog.pathField->text();
            (ok ? dialog.okButton : dialog.cancelButton)->click();
        });
        // If the dialog never shows, scope's destruction at return removes the timer, and
        // showing.shown stays empty.
        showing.destination = QString::fromStdString(f.DestinationFolder());
        return showing;
    }

private slots:
    void init() {
        // The sandbox comes first so the window is built with the sandbox's environment and
        // working directory already in place.
        m_sandbox = std::make_unique<GuiSandbox>();
        m_form = std::make_unique<MainWindow>();
        // Drops any boxes recorded while the window was being built, so each test counts only its
        // own.
        Dialogs::TakeShownBoxes();
    }
    void cleanup() {
        // The window goes before the sandbox, so it is destroyed while its working directory and
        // configuration folder still exist.
        m_form.reset();
        m_sandbox.reset();
    }

    void initialStateMatchesTheForm() {
        MainWindow& f = Form();
        QCOMPARE(f.windowTitle(), QStringLiteral("Tarnwick /ultimate solution for file protection"));
        QStringList tabs;
        for (int i = 0; i < Controls(f).pageTabs()->count(); ++i) {
            tabs << Controls(f).pageTabs()->tabText(i);
        }
        QCOMPARE(tabs,
                 QStringList({"Main page", "Processing", "VTR+ messaging", "Source msg", "Destination msg", "Info"}));
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), 0);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).mainPageBox());
        QVERIFY(!f.MoreOptionsShown());

        QCOMPARE(f.methodGroup->title(), QStringLiteral("Method"));
        QStringList methods;
        for (int i = 0; i < f.methodGroup->Count(); ++i) {
            methods << f.methodGroup->Button(i)->text();
        }
        QCOMPARE(methods, QStringList({"1st", "BFish", "tDES", "VTR+", "Plugin", "AES"}));
        // Index 3 is "VTR+", the method chosen when the form is built.
        QCOMPARE(f.methodGroup->ItemIndex(), 3);
        QCOMPARE(Controls(f).vtrTimesBox()->currentText(), QStringLiteral("1"));
        // The list offers 1 to 9, but typing accepts up to 10 (see vtrTimesText).
        QCOMPARE(Controls(f).vtrTimesBox()->count(), 9);
        QCOMPARE(Controls(f).vtrTimesBox()->itemText(8), QStringLiteral("9"));
        QVERIFY(Controls(f).vtrTimesBox()->isEnabled());
        QCOMPARE(f.passwordField->echoMode(), QLineEdit::Password);
        // Checks the masking character the style draws, not only the echo mode.
        QCOMPARE(f.passwordField->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.passwordField),
                 int('*'));
        QVERIFY(f.passwordField->text().isEmpty());
        QVERIFY(f.logView->isReadOnly());
        QCOMPARE(f.decodeButton->text(), QStringLiteral("DEcode"));
        QCOMPARE(f.encodeButton->text(), QStringLiteral("ENcode"));
        QCOMPARE(Controls(f).moreOptionsButton()->text(), QStringLiteral("More options >>"));
        for (QCheckBox* off :
             {Controls(f).showPasswordBox(), Controls(f).deleteAfterBox(), Controls(f).chooseDestinationBox(),
              Controls(f).confirmPasswordBox(), Controls(f).packSourceBox(), Controls(f).saveOptionsBox(),
              f.multiFileBox, f.noHintsBox, Controls(f).showPasswordsBox(), Controls(f).checkPasswordsBox(),
              Controls(f).forcedEntersBox(), Controls(f).saveCharsetBox()}) {
            QVERIFY2(!off->isChecked(), qPrintable(off->objectName()));
        }
        QCOMPARE(Controls(f).saveOptionsBox()->text(), QStringLiteral("Save options to registry"));

        QVERIFY(!Controls(f).cancelButton()->isEnabled());
        QCOMPARE(Controls(f).progressBar()->value(), 0);
        for (QLabel* value : {Controls(f).fileValue(), Controls(f).sizeValue(), Controls(f).modeValue(),
                              Controls(f).engineVersionValue(), Controls(f).percentValue(), Controls(f).speedValue(),
                              Controls(f).timeLeftValue()}) {
            // The processing values stay hidden until a run fills them (see processingPageFields).
            QVERIFY2(value->isHidden(), qPrintable(value->objectName()));
        }

        QVERIFY(Controls(f).writeBackBox()->isChecked());
        QVERIFY(Controls(f).swapOnDiskBox()->isChecked());
        QCOMPARE(Controls(f).swapOnDiskBox()->toolTip(), QStringLiteral("I recommend to keep it checked"));
        // "$asoutput" is the keyword that SwapPathLeft keeps as typed in every letter case.
        QCOMPARE(Controls(f).swapFolderField()->text(), QStringLiteral("$asoutput"));
        QVERIFY(Controls(f).swapFolderField()->isEnabled());
        // Index 3 is "Max", which compressionLevelSetsThePacker maps to pack level 9.
        QCOMPARE(Controls(f).compressionLevelGroup()->ItemIndex(), 3);
        QCOMPARE(f.driveFontSizeGroup->ItemIndex(), 0);
        QCOMPARE(f.PackLevel(), 9);
        // "drag&&drop" shows one ampersand and makes no keyboard accelerator.
        QCOMPARE(f.multiFileBox->text(), QStringLiteral("Enable multi file/path drag&&drop interface"));
        QVERIFY(f.multiFileBox->shortcut().isEmpty());
        QCOMPARE(Controls(f).pluginBox()->title(), QStringLiteral("Current external plugin"));

        QCOMPARE(Controls(f).firstTimesBox()->currentText(), QStringLiteral("3"));
        QCOMPARE(Controls(f).secondTimesBox()->currentText(), QStringLiteral("4"));
        QCOMPARE(Controls(f).charsetGroup()->ItemIndex(), 0);
        QCOMPARE(Controls(f).charsetGroup()->Button(0)->text(), QStringLiteral("English"));
        QCOMPARE(Controls(f).charsetPanel()->currentWidget(), Controls(f).charsetGroup());
        QVERIFY(!Controls(f).userCharsetBox()->isEnabled());
        QCOMPARE(Controls(f).charsetToggle()->currentWidget(), Controls(f).charsetOptionsButton());
        QVERIFY(Controls(f).destinationMessageField()->isReadOnly());
        QVERIFY(!Controls(f).sourceMessageField()->isReadOnly());

        QCOMPARE(Controls(f).infoTitle()->text(), QStringLiteral("Tarnwick&Ferrolux: 2 in 1"));
        QVERIFY(Controls(f).infoTitle()->font().underline());
        const QStringList info = Controls(f).methodsInfo()->toPlainText().split(QLatin1Char('\n'));
        // Eleven lines, the tenth of them (info[9]) blank.
        QCOMPARE(info.size(), 11);
        QCOMPARE(info[1], QStringLiteral("BlowFish,TripleDES,1st, "));
        QCOMPARE(info[2], QStringLiteral("*VTR+ (encryption with personal codes,"));
        QCOMPARE(info[9], QString());
        QCOMPARE(info[10], QStringLiteral("* my unique method of encryption"));

        // Checks that nothing was shown between init's draining of the record and now.
        QVERIFY(ShownTexts().isEmpty());
    }

    void methodHints_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("noHints");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("timesEnabled");
        // Shared ending of the BlowFish and TripleDES hints.
        const QString average = QStringLiteral(" is average. For extra encrypting please select VTR+");
        // AES is the one method other than VTR+ that raises no box even with hints on.
        QTest::newRow("AES") << 3 << 5 << false << QStringList() << false;
        QTest::newRow("1st") << 3 << 0 << false
                             << QStringList{"Methods: 1 fast and good only for slow PC. For extra encrypting please "
                                            "select VTR+"}
                             << false;
        QTest::newRow("BFish") << 3 << 1 << false << QStringList{"Method: BlowFish" + average} << false;
        QTest::newRow("tDES") << 3 << 2 << false << QStringList{"Method: TripleDES" + average} << false;
        QTest::newRow("Plugin") << 3 << 4 << false
                                << QStringList{"You have selected plugin uses. Do not use demo plugin to encrypt your "
                                               "information."}
                                << false;
        // Starts from AES because VTR+ is already chosen at start, and clicking it again would not
        // be a change.
        QTest::newRow("VTR+") << 5 << 3 << false << QStringList{kVtrHint} << true;
        QTest::newRow("1st, no hints") << 3 << 0 << true << QStringList() << false;
        QTest::newRow("Plugin, no hints") << 3 << 4 << true << QStringList() << false;
        QTest::newRow("VTR+, no hints") << 5 << 3 << true << QStringList() << true;
    }
    void methodHints() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, noHints);
        QFETCH(QStringList, boxes);
        QFETCH(bool, timesEnabled);
        MainWindow& f = Form();
        // Set before either click, so the "no hints" rows also cover the first click.
        f.noHintsBox->setChecked(noHints);
        f.methodGroup->Button(from)->click();
        // Drops the box the set-up click may have raised, leaving only the one for the change
        // under test.
        Dialogs::TakeShownBoxes();
        bool enabledDuringHint = true;
        // The callback runs while the box is up, so it records whether the times box was already
        // enabled at that moment.
        Dialogs::AnswerNextBox([&](const ShownBox& box) {
            enabledDuringHint = Controls(f).vtrTimesBox()->isEnabled();
            return box.title == QStringLiteral("Information");
        });
        f.methodGroup->Button(to)->click();
        QCOMPARE(f.methodGroup->ItemIndex(), to);
        QCOMPARE(ShownTexts(), boxes);
        // The times box is enabled only when VTR+ is the chosen method.
        QCOMPARE(Controls(f).vtrTimesBox()->isEnabled(), timesEnabled);
        if (to == 3 && !noHints) {
            // The hint comes first, then the box is enabled.
            QVERIFY(!enabledDuringHint);
        }
    }

    void vtrTimesText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("noHints");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("hint");
        // Accepted texts are one to ten written in digits, leading zeros included. Any other text,
        // a sign included, is replaced by "1". The hint appears only for an accepted value other
        // than "1".
        QTest::newRow("10 accepted") << "10" << false << "10" << true;
        QTest::newRow("leading zero kept") << "03" << false << "03" << true;
        QTest::newRow("entry value 1") << "1" << false << "1" << false;
        QTest::newRow("0") << "0" << false << "1" << false;
        QTest::newRow("11") << "11" << false << "1" << false;
        QTest::newRow("x") << "x" << false << "1" << false;
        QTest::newRow("sign") << "+5" << false << "1" << false;
        QTest::newRow("empty") << "" << false << "1" << false;
        QTest::newRow("no hints") << "7" << true << "7" << false;
    }
    void vtrTimesText() {
        QFETCH(QString, text);
        QFETCH(bool, noHints);
        QFETCH(QString, result);
        QFETCH(bool, hint);
        MainWindow& f = Form();
        f.noHintsBox->setChecked(noHints);
        // Starting at "2" makes the later "1" a real change, so the "entry value 1" row shows that
        // "1" itself raises no hint. The box the "2" raises is drained on the next line.
        Controls(f).vtrTimesBox()->setEditText(QStringLiteral("2"));
        Dialogs::TakeShownBoxes();
        Controls(f).vtrTimesBox()->setEditText(text);
        QCOMPARE(Controls(f).vtrTimesBox()->currentText(), result);
        QCOMPARE(ShownTexts(), hint ? QStringList{kTimesHint} : QStringList());

        // The message page's boxes apply the same check, never with a hint.
        Controls(f).firstTimesBox()->setEditText(text);
        QCOMPARE(Controls(f).firstTimesBox()->currentText(), result);
        Controls(f).secondTimesBox()->setEditText(text);
        QCOMPARE(Controls(f).secondTimesBox()->currentText(), result);
        QVERIFY(ShownTexts().isEmpty());
    }

    void vtrTimesTypedAndChosen() {
        MainWindow& f = Form();
        ShowActive();
        Controls(f).vtrTimesBox()->lineEdit()->selectAll();
        // selectAll makes the first key replace the "1". Typing gives "1" and then "10", and only
        // "10" raises the hint, so exactly one box is expected.
        QTest::keyClicks(Controls(f).vtrTimesBox()->lineEdit(), QStringLiteral("10"));
        QCOMPARE(Controls(f).vtrTimesBox()->currentText(), QStringLiteral("10"));
        QCOMPARE(ShownTexts(), QStringList{kTimesHint});
        // The two backspaces give "1" and then an empty text, which is corrected to "1"; neither
        // raises a hint.
        QTest::keyClick(Controls(f).vtrTimesBox()->lineEdit(), Qt::Key_Backspace);
        QTest::keyClick(Controls(f).vtrTimesBox()->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(Controls(f).vtrTimesBox()->currentText(), QStringLiteral("1"));
        QVERIFY(ShownTexts().isEmpty());
        // Choosing an entry from the list is a change too.
        Controls(f).vtrTimesBox()->setCurrentIndex(4);
        QCOMPARE(Controls(f).vtrTimesBox()->currentText(), QStringLiteral("5"));
        QCOMPARE(ShownTexts(), QStringList{kTimesHint});
        // The run reads the number the box shows: entry 4 is "5".
        QCOMPARE(f.ReadRunSettings().vtrTimes, 5);
    }

    void passwordReentry_data() {
        QTest::addColumn<QString>("retyped");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        // The text is kept only when the retyped text matches exactly (the letter case counts) and
        // is accepted by OK or Enter. Closing the dialog or pressing Escape drops it.
        QTest::newRow("same, OK") << "Secret1"
                                  << "ok" << true;
        QTest::newRow("other case, OK") << "secret1"
                                        << "ok" << false;
        QTest::newRow("same, close control") << "Secret1"
                                             << "close" << false;
        QTest::newRow("same, Enter") << "Secret1"
                                     << "enter" << true;
        QTest::newRow("other case, Enter") << "secret1"
                                           << "enter" << false;
        QTest::newRow("same, Escape") << "Secret1"
                                      << "escape" << false;
    }
    void passwordReentry() {
        QObject scope;
        QFETCH(QString, retyped);
        QFETCH(QString, how);
        QFETCH(bool, kept);
        MainWindow& f = Form();
        ShowActive();
        Controls(f).confirmPasswordBox()->setChecked(true);
        f.passwordField->setFocus();
        // QTRY_VERIFY waits, because focus changes arrive through events rather than at once.
        QTRY_VERIFY(f.passwordField->hasFocus());
        QTest::keyClicks(f.passwordField, QStringLiteral("Secret1"));

        bool focusInField = false;
        bool startedEmpty = false;
        // Armed before the focus change that opens the dialog. The action records the dialog's
        // state first and then answers it in the row's chosen way.
        WhenShown(scope, Controls(f).passwordAgainDialog(), [&] {
            startedEmpty = Controls(f).passwordAgainDialog()->passwordAgainField->text().isEmpty();
            focusInField = Controls(f).passwordAgainDialog()->focusWidget() ==
                           Controls(f).passwordAgainDialog()->passwordAgainField;
            QTest::keyClicks(Controls(f).passwordAgainDialog()->passwordAgainField, retyped);
            if (how == QStringLiteral("close")) {
                Controls(f).passwordAgainDialog()->close();
                return;
            }
            if (how == QStringLiteral("enter") || how == QStringLiteral("escape")) {
                QTest::keyClick(Controls(f).passwordAgainDialog()->passwordAgainField,
                                how == QStringLiteral("enter") ? Qt::Key_Return : Qt::Key_Escape);
                return;
            }
            Controls(f).passwordAgainDialog()->okButton->click();
        });
        // Moving the focus to another control is the exit that asks for the password again.
        Controls(f).showPasswordBox()->setFocus();
        // The dialog was modal, so the test only gets here after it has closed; QTRY_VERIFY also
        // covers any late hiding.
        QTRY_VERIFY(!Controls(f).passwordAgainDialog()->isVisible());
        // The retyping field starts empty on every showing, so the first password is never offered
        // back.
        QVERIFY(startedEmpty);
        QVERIFY(focusInField);
        QCOMPARE(f.passwordField->text(), kept ? QStringLiteral("Secret1") : QString());
        QCOMPARE(ShownTexts(), kept ? QStringList() : QStringList{kDropped});
        // After the dialog closes, its field is empty, so the retyped text does not stay in the
        // hidden dialog.
        QVERIFY(Controls(f).passwordAgainDialog()->passwordAgainField->text().isEmpty());
    }

    void passwordReentryOnlyWhenAsked() {
        QObject scope;
        MainWindow& f = Form();
        ShowActive();
        // Counts the showings. The action closes the dialog, so an unexpected showing cannot block
        // the test.
        int shown = 0;
        WhenShown(scope, Controls(f).passwordAgainDialog(), [&] {
            ++shown;
            Controls(f).passwordAgainDialog()->close();
        });
        // "Check password" off: leaving the field asks nothing.
        f.passwordField->setFocus();
        QTest::keyClicks(f.passwordField, QStringLiteral("Secret1"));
        Controls(f).showPasswordBox()->setFocus();
        // "Check password" on, but the field is empty: nothing either.
        Controls(f).confirmPasswordBox()->setChecked(true);
        f.passwordField->clear();
        f.passwordField->setFocus();
        Controls(f).showPasswordBox()->setFocus();
        // 50 ms gives the 5 ms poll many chances to see a dialog that an event had opened late.
        QTest::qWait(50);
        QCOMPARE(shown, 0);
        QVERIFY(ShownTexts().isEmpty());
    }

    void messagePasswordsAreCheckedSeparately() {
        QObject scope;
        MainWindow& f = Form();
        ShowActive();
        // Tab 2 is "VTR+ messaging", which holds the two message password fields.
        Controls(f).pageTabs()->setCurrentIndex(2);
        Controls(f).checkPasswordsBox()->setChecked(true);
        Controls(f).firstPasswordField()->setFocus();
        QTest::keyClicks(Controls(f).firstPasswordField(), QStringLiteral("first pass"));
        // The retyped text matches, so the first password should be kept.
        WhenShown(scope, Controls(f).passwordAgainDialog(), [&] {
            QTest::keyClicks(Controls(f).passwordAgainDialog()->passwordAgainField, QStringLiteral("first pass"));
            Controls(f).passwordAgainDialog()->okButton->click();
        });
        // Focusing the second field is the exit from the first one that brings up the check.
        Controls(f).secondPasswordField()->setFocus();
        QTRY_VERIFY(!Controls(f).passwordAgainDialog()->isVisible());
        QCOMPARE(Controls(f).firstPasswordField()->text(), QStringLiteral("first pass"));
        // The offscreen platform has no window manager to give the activation back after a dialog.
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QTRY_VERIFY(Controls(f).secondPasswordField()->hasFocus());

        QTest::keyClicks(Controls(f).secondPasswordField(), QStringLiteral("second pass"));
        // The retyped text differs only in letter case, so the second password is dropped while
        // the first stays.
        WhenShown(scope, Controls(f).passwordAgainDialog(), [&] {
            QTest::keyClicks(Controls(f).passwordAgainDialog()->passwordAgainField, QStringLiteral("Second pass"));
            Controls(f).passwordAgainDialog()->okButton->click();
        });
        // Leaving the second field for another control is what asks for it again.
        Controls(f).forcedEntersBox()->setFocus();
        QTRY_VERIFY(!Controls(f).passwordAgainDialog()->isVisible());
        QVERIFY(Controls(f).secondPasswordField()->text().isEmpty());
        QCOMPARE(Controls(f).firstPasswordField()->text(), QStringLiteral("first pass"));
        QCOMPARE(ShownTexts(), QStringList{kDropped});
        // The messaging page is still the one shown.
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), 2);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).messagingPageBox());
    }

    void showPasswordUnmasks() {
        MainWindow& f = Form();
        // Each click toggles the mask: the single box covers the main password, and the plural box
        // covers both message password fields.
        Controls(f).showPasswordBox()->click();
        QCOMPARE(f.passwordField->echoMode(), QLineEdit::Normal);
        Controls(f).showPasswordBox()->click();
        QCOMPARE(f.passwordField->echoMode(), QLineEdit::Password);
        Controls(f).showPasswordsBox()->click();
        QCOMPARE(Controls(f).firstPasswordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(Controls(f).secondPasswordField()->echoMode(), QLineEdit::Normal);
        Controls(f).showPasswordsBox()->click();
        QCOMPARE(Controls(f).firstPasswordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(Controls(f).secondPasswordField()->echoMode(), QLineEdit::Password);
    }

    void swapPathNormalisedOnExit_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        // A folder gets a trailing separator if it lacks one. An empty field becomes "$asoutput".
        // The keyword is kept as typed in any letter case.
        QTest::newRow("folder") << "/tmp/swap"
                                << "/tmp/swap/";
        QTest::newRow("folder with separator") << "/tmp/swap/"
                                               << "/tmp/swap/";
        QTest::newRow("empty") << ""
                               << "$asoutput";
        QTest::newRow("keyword upper case") << "$ASOUTPUT"
                                            << "$ASOUTPUT";
        QTest::newRow("keyword mixed case") << "$AsOutput"
                                            << "$AsOutput";
    }
    void swapPathNormalisedOnExit() {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        MainWindow& f = Form();
        ShowActive();
        // The panel must be in front, or the swap field could not take the focus.
        Controls(f).moreOptionsButton()->click();
        Controls(f).swapFolderField()->setFocus();
        QTRY_VERIFY(Controls(f).swapFolderField()->hasFocus());
        Controls(f).swapFolderField()->setText(typed);
        // Moving the focus away is the exit that corrects the text. QTRY_COMPARE waits because the
        // focus-out arrives as an event.
        f.noHintsBox->setFocus();
        QTRY_COMPARE(Controls(f).swapFolderField()->text(), result);
    }

    void swapPathFollowsUseSwap() {
        MainWindow& f = Form();
        // The box starts checked, so this first click turns the swap off and disables the folder
        // field.
        Controls(f).swapOnDiskBox()->click();
        QVERIFY(!Controls(f).swapFolderField()->isEnabled());
        QVERIFY(!f.ReadRunSettings().onDisk);
        Controls(f).swapOnDiskBox()->click();
        QVERIFY(Controls(f).swapFolderField()->isEnabled());
    }

    void moreOptionsKeepsTheTab_data() {
        QTest::addColumn<int>("tab");
        // The rows start from tabs whose page and message state differ from the start-up page, so
        // a reset would show.
        QTest::newRow("Processing") << 1;
        QTest::newRow("Destination msg") << 4;
        QTest::newRow("Info") << 5;
    }
    void moreOptionsKeepsTheTab() {
        QFETCH(int, tab);
        MainWindow& f = Form();
        Controls(f).pageTabs()->setCurrentIndex(tab);
        // The shown page and message widget are noted before the panel opens, so any change the
        // round trip makes is caught.
        QWidget* page = Controls(f).pages()->currentWidget();
        QWidget* message = Controls(f).messages()->currentWidget();
        Controls(f).moreOptionsButton()->click();
        QVERIFY(f.MoreOptionsShown());
        Controls(f).lessOptionsButton()->click();
        QVERIFY(!f.MoreOptionsShown());
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), tab);
        QCOMPARE(Controls(f).pages()->currentWidget(), page);
        QCOMPARE(Controls(f).messages()->currentWidget(), message);
    }

    void tabsBringTheirPage() {
        MainWindow& f = Form();
        // Tabs 3 and 4 share messagePageBox; the messages stack tells them apart.
        const QList<QWidget*> expected{Controls(f).mainPageBox(),      Controls(f).processingPageBox(),
                                       Controls(f).messagingPageBox(), Controls(f).messagePageBox(),
                                       Controls(f).messagePageBox(),   Controls(f).infoPageBox()};
        // The order makes every step a real change, starting with 5, because tab 0 is already
        // current.
        for (int tab : {5, 3, 4, 1, 2, 0}) {
            Controls(f).pageTabs()->setCurrentIndex(tab);
            QCOMPARE(Controls(f).pages()->currentWidget(), expected[tab]);
            if (tab == 3) {
                QCOMPARE(Controls(f).messages()->currentWidget(), Controls(f).sourceMessageField());
            } else if (tab == 4) {
                QCOMPARE(Controls(f).messages()->currentWidget(), Controls(f).destinationMessageField());
            }
        }
    }

    void charsetPanelsSwap() {
        MainWindow& f = Form();
        // The toggle then shows the button that leads back. Only the panel in front is enabled.
        Controls(f).charsetOptionsButton()->click();
        QCOMPARE(Controls(f).charsetPanel()->currentWidget(), Controls(f).userCharsetBox());
        QCOMPARE(Controls(f).charsetToggle()->currentWidget(), Controls(f).mainOptionsButton());
        QVERIFY(Controls(f).userCharsetBox()->isEnabled());
        QVERIFY(!Controls(f).charsetGroup()->isEnabled());
        Controls(f).mainOptionsButton()->click();
        QCOMPARE(Controls(f).charsetPanel()->currentWidget(), Controls(f).charsetGroup());
        QCOMPARE(Controls(f).charsetToggle()->currentWidget(), Controls(f).charsetOptionsButton());
        QVERIFY(!Controls(f).userCharsetBox()->isEnabled());
        QVERIFY(Controls(f).charsetGroup()->isEnabled());
    }

    void compressionLevelSetsThePacker_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("level");
        // Choice index to packer level: 0→1, 1→2, 2→5, 3→9.
        QTest::newRow("Min") << 0 << 1;
        QTest::newRow("Fast") << 1 << 2;
        QTest::newRow("Medium") << 2 << 5;
        QTest::newRow("Max") << 3 << 9;
    }
    void compressionLevelSetsThePacker() {
        QFETCH(int, index);
        QFETCH(int, level);
        MainWindow& f = Form();
        // Another button is clicked first so the second click is a change. For example, the
        // "Medium" row clicks 3 and then 2 and expects level 5.
        Controls(f).compressionLevelGroup()->Button(index == 3 ? 0 : 3)->click();
        Controls(f).compressionLevelGroup()->Button(index)->click();
        QCOMPARE(f.PackLevel(), level);
        QCOMPARE(f.ReadRunSettings().packLevel, level);
    }

    void runSettingsFromTheControls() {
        MainWindow& f = Form();
        // With hints off, the method and times changes below raise no boxes.
        f.noHintsBox->setChecked(true);
        // Eight characters typed, eleven UTF-8 bytes; the clef lies outside the basic plane.
        const QString password = QString::fromUtf8("p\xC3\xA4ss\xE2\x82\xAC"
                                                   "ab") +
                                 QString::fromUcs4(U"\U0001D11E");
        // QString's size is 9 here, because the clef takes two UTF-16 units; the run's
        // passwordChars counts 8 characters.
        f.passwordField->setText(password);
        // The run's method is the button index plus one: button 0 gives 1 and button 5 gives 6, as
        // checked at the end.
        f.methodGroup->Button(0)->click();
        Controls(f).vtrTimesBox()->setEditText(QStringLiteral("7"));
        Controls(f).writeBackBox()->setChecked(false);
        Controls(f).packSourceBox()->setChecked(true);
        f.multiFileBox->setChecked(true);
        Controls(f).deleteAfterBox()->setChecked(true);
        Controls(f).swapFolderField()->setText(QStringLiteral("/var/tmp/x/"));
        // Reading takes the password out of the field, zeroing the text the field shared with this test.
        const QByteArray typed = password.toUtf8();
        const RunSettings settings = f.ReadRunSettings();
        // Compares raw bytes with the settings' own length, so no terminator or conversion affects
        // the result.
        QCOMPARE(QByteArray(settings.password.data(), static_cast<qsizetype>(settings.password.size())), typed);
        QVERIFY(f.passwordField->text().isEmpty());
        QCOMPARE(settings.passwordChars, 8);
        QCOMPARE(settings.method, 1);
        QCOMPARE(settings.vtrTimes, 7);
        QVERIFY(!settings.writeBack);
        QVERIFY(settings.pack);
        QVERIFY(settings.multi);
        // The swap box was left at its default, which is checked.
        QVERIFY(settings.onDisk);
        QVERIFY(settings.deleteAfter);
        QCOMPARE(settings.swapPath, std::string("/var/tmp/x/"));
        f.methodGroup->Button(5)->click();
        QCOMPARE(f.ReadRunSettings().method, 6);
    }

    void processingPageFields() {
        MainWindow& f = Form();
        f.SetProcFile("/tmp/a.txt");
        f.SetProcSize("1000000");
        f.SetProcMode("Internal 1");
        f.SetEngineVersion("1.0");
        // Progress 0 starts the timing and the 20 ms wait lets time pass before 42, so speed and
        // time left have values. Only their units are checked, since the numbers depend on timing.
        f.SetProgress(0);
        QTest::qWait(20);
        f.SetProgress(42);
        f.SetCancelEnabled(true);
        // Switching to the processing page also moves the tab bar to tab 1.
        f.ShowProcessingPage();
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), 1);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).processingPageBox());
        QCOMPARE(Controls(f).fileValue()->text(), QStringLiteral("/tmp/a.txt"));
        QCOMPARE(Controls(f).sizeValue()->text(), QStringLiteral("1000000"));
        QCOMPARE(Controls(f).modeValue()->text(), QStringLiteral("Internal 1"));
        QCOMPARE(Controls(f).engineVersionValue()->text(), QStringLiteral("1.0"));
        QCOMPARE(Controls(f).progressBar()->value(), 42);
        QCOMPARE(Controls(f).percentValue()->text(), QStringLiteral("42%"));
        for (QLabel* value : {Controls(f).fileValue(), Controls(f).sizeValue(), Controls(f).modeValue(),
                              Controls(f).engineVersionValue(), Controls(f).percentValue(), Controls(f).speedValue(),
                              Controls(f).timeLeftValue()}) {
            QVERIFY2(!value->isHidden(), qPrintable(value->objectName()));
        }
        QVERIFY(Controls(f).speedValue()->text().endsWith(QStringLiteral(" MB/s")));
        QVERIFY(Controls(f).timeLeftValue()->text().endsWith(QStringLiteral(" s")));
        QVERIFY(Controls(f).cancelButton()->isEnabled());

        // Pack progress uses the same bar and percent label as the main progress.
        f.ShowPackProgress(77);
        QCOMPARE(Controls(f).progressBar()->value(), 77);
        QCOMPARE(Controls(f).percentValue()->text(), QStringLiteral("77%"));

        f.AppendLog("first line");
        f.AppendLog("second line");
        // Log lines are joined with one newline each, with none at the end.
        QCOMPARE(f.logView->toPlainText(), QStringLiteral("first line\nsecond line"));
    }

    // Enter presses the default button of each small dialog, or the button that has the focus;
    // Escape is the dialog's Cancel (the close control where there is no Cancel button).
    void smallDialogKeys_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("target"); // the control the key goes to
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        // The results expected after each key.
        const int ok = QDialog::Accepted;
        const int cancel = QDialog::Rejected;
        QTest::newRow("ReEnter password: Enter") << "passwordAgain"
                                                 << "field" << int(Qt::Key_Return) << ok;
        QTest::newRow("ReEnter password: keypad Enter") << "passwordAgain"
                                                        << "field" << int(Qt::Key_Enter) << ok;
        QTest::newRow("ReEnter password: Escape") << "passwordAgain"
                                                  << "field" << int(Qt::Key_Escape) << cancel;
        QTest::newRow("destination: Enter in the path") << "destination"
                                                        << "field" << int(Qt::Key_Return) << ok;
        QTest::newRow("destination: Enter in the folders") << "destination"
                                                           << "list" << int(Qt::Key_Return) << ok;
        QTest::newRow("destination: Enter on Cancel") << "destination"
                                                      << "cancel" << int(Qt::Key_Return) << cancel;
        QTest::newRow("destination: Escape") << "destination"
                                             << "field" << int(Qt::Key_Escape) << cancel;
        QTest::newRow("Enter name: Enter") << "name"
                                           << "field" << int(Qt::Key_Return) << ok;
        QTest::newRow("Enter name: Escape") << "name"
                                            << "field" << int(Qt::Key_Escape) << cancel;
        QTest::newRow("choose path: Enter in the list") << "choosePath"
                                                        << "list" << int(Qt::Key_Return) << ok;
        QTest::newRow("choose path: Enter on Cancel") << "choosePath"
                                                      << "cancel" << int(Qt::Key_Enter) << cancel;
        QTest::newRow("choose path: Escape") << "choosePath"
                                             << "list" << int(Qt::Key_Escape) << cancel;
    }
    void smallDialogKeys() {
        QFETCH(QString, dialog);
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(int, result);
        MainWindow& f = Form();
        QDialog* shown = nullptr;
        QWidget* field = nullptr;
        QWidget* list = nullptr;
        QWidget* cancelButton = nullptr;
        // Chooses the dialog and the widgets its row can send the key to; a widget the dialog does
        // not have stays null.
        if (dialog == QStringLiteral("passwordAgain")) {
            shown = Controls(f).passwordAgainDialog();
            field = Controls(f).passwordAgainDialog()->passwordAgainField;
        } else if (dialog == QStringLiteral("destination")) {
            shown = Controls(f).destinationDialog();
            field = Controls(f).destinationDialog()->pathField;
            list = Controls(f).destinationDialog()->folderTree;
            cancelButton = Controls(f).destinationDialog()->cancelButton;
        } else if (dialog == QStringLiteral("name")) {
            shown = f.virtualDriveWindow->nameDialog;
            field = f.virtualDriveWindow->nameDialog->nameField;
        } else {
            ChoosePathDialog* choice = f.virtualDriveWindow->choosePathDialog;
            // Two entries with row 1 current, so Enter in the list has a selection to accept.
            choice->pathList->addItems({QStringLiteral("/"), QStringLiteral("/tmp")});
            choice->pathList->setCurrentRow(1);
            shown = choice;
            list = choice->pathList;
            cancelButton = choice->cancelButton;
        }
        QWidget* to = target == QStringLiteral("field")  ? field
                      : target == QStringLiteral("list") ? list
                                                         : cancelButton;
        // Catches a row that names a target its dialog does not have.
        QVERIFY(to != nullptr);
        // -1 is neither Accepted nor Rejected, so the result read at the end can only come from
        // the key.
        shown->setResult(-1);
        // open() shows the dialog window-modally and returns at once, unlike exec, so the test can
        // go on to send the key.
        shown->open();
        QVERIFY(QTest::qWaitForWindowActive(shown));
        to->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(to->hasFocus());
        QTest::keyClick(to, Qt::Key(key));
        // The key closes the dialog at once, without a further event loop turn.
        QVERIFY(!shown->isVisible());
        QCOMPARE(shown->result(), result);
    }

    // Ctrl+Tab and Ctrl+PgDn show the next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one, round
    // the ends, from wherever the focus is; the page shown is the one a click on the tab shows. Behind
    // "More options" they do nothing.
    void pageKeys_data() {
        QTest::addColumn<int>("start"); // -1: the "More options" panel in front of page 0
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("page");
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        // Rows that start at 0, other than the password and "More options" rows, have the tab bar
        // take the focus.
        QTest::newRow("Ctrl+Tab") << 0 << "tabs" << int(Qt::Key_Tab) << ctrl << 1;
        QTest::newRow("Ctrl+Tab in the password") << 0 << "password" << int(Qt::Key_Tab) << ctrl << 1;
        QTest::newRow("Ctrl+Tab round the end") << 5 << "tabs" << int(Qt::Key_Tab) << ctrl << 0;
        QTest::newRow("Ctrl+Tab in a message") << 3 << "message" << int(Qt::Key_Tab) << ctrl << 4;
        QTest::newRow("Ctrl+Shift+Tab") << 2 << "tabs" << int(Qt::Key_Backtab) << ctrlShift << 1;
        QTest::newRow("Ctrl+Shift+Tab round the start") << 0 << "password" << int(Qt::Key_Backtab) << ctrlShift << 5;
        // Some platforms deliver Ctrl+Shift+Tab as Key_Tab with Shift held. This row checks that
        // it still means the previous page: from 1 back to 0.
        QTest::newRow("Ctrl+Shift+Tab delivered as Tab") << 1 << "tabs" << int(Qt::Key_Tab) << ctrlShift << 0;
        QTest::newRow("Ctrl+PgDn") << 1 << "tabs" << int(Qt::Key_PageDown) << ctrl << 2;
        QTest::newRow("Ctrl+PgDn in a message") << 3 << "message" << int(Qt::Key_PageDown) << ctrl << 4;
        QTest::newRow("Ctrl+PgUp in the password") << 0 << "password" << int(Qt::Key_PageUp) << ctrl << 5;
        QTest::newRow("Ctrl+PgUp") << 4 << "tabs" << int(Qt::Key_PageUp) << ctrl << 3;
        // Behind "More options" the keys change nothing, so the tab stays at 0.
        QTest::newRow("Ctrl+Tab behind More options") << -1 << "back" << int(Qt::Key_Tab) << ctrl << 0;
        QTest::newRow("Ctrl+PgUp behind More options") << -1 << "back" << int(Qt::Key_PageUp) << ctrl << 0;
    }
    void pageKeys() {
        QFETCH(int, start);
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, page);
        MainWindow& f = Form();
        ShowActive();
        // std::max turns the -1 rows into page 0 before the panel is brought in front.
        Controls(f).pageTabs()->setCurrentIndex(std::max(start, 0));
        if (start < 0) {
            Controls(f).moreOptionsButton()->click();
        }
        // The tab bar is the focus unless the row names another control.
        QWidget* focused = Controls(f).pageTabs();
        if (focus == QStringLiteral("password")) {
            focused = f.passwordField;
        } else if (focus == QStringLiteral("message")) {
            focused = Controls(f).sourceMessageField();
        } else if (focus == QStringLiteral("back")) {
            focused = Controls(f).lessOptionsButton();
        }
        focused->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused->hasFocus());
        QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), page);
        // The page behind each tab: "Source msg" and "Destination msg" share one.
        const int shownPage[] = {0, 1, 2, 3, 3, 4};
        QCOMPARE(Controls(f).pages()->currentIndex(), shownPage[page]);
        // The back button is visible only while the panel is in front, so this also shows that no
        // key closed the panel.
        QCOMPARE(Controls(f).lessOptionsButton()->isVisible(), start < 0);
    }

    // Enter presses a push button of the window that has the focus, as Space does.
    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("page"); // -1: the "More options" panel
        QTest::addColumn<int>("key");
        QTest::newRow("More options, Enter") << "moreOptionsButton" << 0 << int(Qt::Key_Return);
        QTest::newRow("More options, keypad Enter") << "moreOptionsButton" << 0 << int(Qt::Key_Enter);
        QTest::newRow("Back") << "lessOptionsButton" << -1 << int(Qt::Key_Return);
        QTest::newRow("Charset options") << "charsetOptionsButton" << 2 << int(Qt::Key_Return);
        QTest::newRow("Cancel operation") << "cancelButton" << 1 << int(Qt::Key_Return);
    }
    void enterPressesTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, page);
        QFETCH(int, key);
        MainWindow& f = Form();
        ShowActive();
        // Enabled for the "Cancel operation" row, because a disabled button cannot take the focus.
        f.SetCancelEnabled(true);
        if (page < 0) {
            Controls(f).moreOptionsButton()->click();
        } else {
            Controls(f).pageTabs()->setCurrentIndex(page);
        }
        // findChild searches the whole window, so the button is found whether or not it sits under
        // "front".
        auto* pressed = f.findChild<QPushButton*>(button);
        QVERIFY(pressed != nullptr);
        QSignalSpy clicks(pressed, &QPushButton::clicked);
        pressed->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(pressed->hasFocus());
        QTest::keyClick(pressed, Qt::Key(key));
        // Exactly one click: a key that pressed the button twice would also fail.
        QCOMPARE(clicks.count(), 1);
    }

    void cancelButtonSetsTheFlag() {
        MainWindow& f = Form();
        f.SetCancelEnabled(true);
        // The flag stays set after the click until ClearCancel resets it.
        QVERIFY(!f.CancelRequested());
        Controls(f).cancelButton()->click();
        QVERIFY(f.CancelRequested());
        f.ClearCancel();
        QVERIFY(!f.CancelRequested());
    }

    void destinationFolderWithoutTheDialog() {
        MainWindow& f = Form();
        // With "choose destination" off, the destination is the working directory (the sandbox's
        // "desk") with a trailing '/'.
        QCOMPARE(QString::fromStdString(f.DestinationFolder()), m_sandbox->WorkDir() + QLatin1Char('/'));
    }

    void destinationDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected"); // relative to the sandbox; "" = the working directory
        // Cancel, the close control and Escape all keep the working directory. A typed path is
        // taken even when that folder does not exist.
        QTest::newRow("Cancel") << "cancel"
                                << "";
        QTest::newRow("close control") << "close"
                                       << "";
        QTest::newRow("typed path that does not exist") << "typed"
                                                        << "no/such/folder/";
        QTest::newRow("browsed folder") << "browse"
                                        << "picked/";
        QTest::newRow("browsed folder, Enter") << "enter"
                                               << "picked/";
        QTest::newRow("browsed folder, Escape") << "escape"
                                                << "";
    }
    void destinationDialog() {
        QObject scope;
        QFETCH(QString, how);
        QFETCH(QString, expected);
        MainWindow& f = Form();
        // The folder must exist before SetCurrentFolder can select it in the list.
        const QString picked = m_sandbox->MakeDir(QStringLiteral("picked"));
        Controls(f).chooseDestinationBox()->setChecked(true);
        QString shownAtOnce;
        WhenShown(scope, Controls(f).destinationDialog(), [&] {
            shownAtOnce = Controls(f).destinationDialog()->pathField->text();
            if (how == QStringLiteral("enter") || how == QStringLiteral("escape")) {
                // Selecting the folder updates the path field, so the key then accepts or rejects
                // that folder.
                Controls(f).destinationDialog()->SetCurrentFolder(picked);
                QTest::keyClick(Controls(f).destinationDialog()->pathField,
                                how == QStringLiteral("enter") ? Qt::Key_Return : Qt::Key_Escape);
            } else if (how == QStringLiteral("cancel")) {
                Controls(f).destinationDialog()->cancelButton->click();
            } else if (how == QStringLiteral("close")) {
                Controls(f).destinationDialog()->close();
            } else if (how == QStringLiteral("typed")) {
                Controls(f).destinationDialog()->pathField->setText(m_sandbox->Root() +
                                                                    QStringLiteral("/no/such/folder"));
                Controls(f).destinationDialog()->okButton->click();
            } else {
                Controls(f).destinationDialog()->SetCurrentFolder(picked);
                Controls(f).destinationDialog()->okButton->click();
            }
        });
        // Opens the dialog; the armed action answers it before this call returns.
        const QString folder = QString::fromStdString(f.DestinationFolder());
        // At the first showing the list shows the folder current when the dialog was made.
        QCOMPARE(shownAtOnce, m_sandbox->WorkDir());
        QCOMPARE(folder, expected.isEmpty() ? m_sandbox->WorkDir() + QLatin1Char('/')
                                            : m_sandbox->Root() + QLatin1Char('/') + expected);
    }

    void destinationDialogReopensAtTheLastFolder() {
        MainWindow& f = Form();
        const QString picked = m_sandbox->MakeDir(QStringLiteral("picked"));
        Controls(f).chooseDestinationBox()->setChecked(true);
        const DestinationShowing first = ShowDestinationDialog(f, picked, true);
        // The folder chosen in the first showing is both shown and returned with a trailing '/'.
        QCOMPARE(first.shown, picked);
        QCOMPARE(first.destination, picked + QLatin1Char('/'));
        // The second showing chooses nothing and cancels. It opens at the folder chosen last, but
        // Cancel gives the working directory, not that folder.
        const DestinationShowing again = ShowDestinationDialog(f, QString(), false);
        QCOMPARE(again.destination, m_sandbox->WorkDir() + QLatin1Char('/'));
        QCOMPARE(again.shown, picked);
    }

    // The folder shown again is the one chosen, even when the list read its parent folder again
    // meanwhile: the chosen folder went and came back while the dialog was hidden, and its row with it.
    void destinationDialogReopensAtTheLastFolderAfterTheListChanged() {
        MainWindow& f = Form();
        const QString picked = m_sandbox->MakeDir(QStringLiteral("picked"));
        Controls(f).chooseDestinationBox()->setChecked(true);
        QCOMPARE(ShowDestinationDialog(f, picked, true).destination, picked + QLatin1Char('/'));
        // Removing the folder makes the list drop its row. The wait below ends once the dialog has
        // moved off the removed folder.
        QVERIFY(QDir(picked).removeRecursively());
        QTRY_VERIFY(Controls(f).destinationDialog()->CurrentFolder() != picked);
        // The folder comes back under the same path.
        QVERIFY(QDir().mkpath(picked));
        // The list reads the folder again on its own, a moment later; only then is the dialog shown
        // again. Shown before that, the list's late reading of the folder without it would take the
        // row away while the dialog is open.
        QTRY_VERIFY(ListShows(*Controls(f).destinationDialog(), picked));
        // Nothing is chosen this time, so the folder the dialog reopens at and returns is the one
        // remembered from the first showing.
        const DestinationShowing again = ShowDestinationDialog(f, QString(), true);
        QCOMPARE(again.destination, picked + QLatin1Char('/'));
        QCOMPARE(again.shown, picked);
    }

    void destinationDialogDrivesAndRoots() {
        MainWindow& f = Form();
        DestinationDialog& dialog = *Controls(f).destinationDialog();
        // The root is the first volume entry.
        QCOMPARE(dialog.volumeBox->itemText(0), QStringLiteral("/"));
        dialog.OnVolumeChosen(dialog.volumeBox->findText(QStringLiteral("/")));
        // A root keeps its separator; other folders carry none.
        QCOMPARE(dialog.pathField->text(), QStringLiteral("/"));
        QCOMPARE(dialog.CurrentFolder(), QStringLiteral("/"));
    }

    // The chooser does not depend on what this machine has mounted: with no volume listed, "/" is offered.
    void driveRootsWithoutAndWithVolumes() {
        QCOMPARE(DestinationDialog::DriveRoots({}), QStringList{QStringLiteral("/")});
        // Duplicates are removed and "/" comes first, with the others kept in their input order.
        // For example, stick, /, stick, boot gives /, stick, boot.
        QCOMPARE(DestinationDialog::DriveRoots({QStringLiteral("/media/stick"), QStringLiteral("/"),
                                                QStringLiteral("/media/stick"), QStringLiteral("/boot")}),
                 (QStringList{QStringLiteral("/"), QStringLiteral("/media/stick"), QStringLiteral("/boot")}));
    }

    void virtualDriveFont_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("points");
        // Choice index to point size: 0→8, 1→10, 2→12.
        QTest::newRow("Small") << 0 << 8;
        QTest::newRow("Medium") << 1 << 10;
        QTest::newRow("Large") << 2 << 12;
    }
    void virtualDriveFont() {
        QFETCH(int, index);
        QFETCH(int, points);
        MainWindow& f = Form();
        f.driveFontSizeGroup->Button(index)->click();
        QCOMPARE(f.VirtDriveFontSize(), points);
        QTableView grid;
        // Three rows, so rowHeight(1) refers to a row that exists.
        QStandardItemModel model(3, 2);
        grid.setModel(&model);
        f.ApplyVirtDriveFont(grid);
        QCOMPARE(grid.font().pointSize(), points);
        // Rows are twice the point size: "Large" gives 12-point text in 24-pixel rows.
        QCOMPARE(grid.verticalHeader()->defaultSectionSize(), 2 * points);
        QCOMPARE(grid.rowHeight(1), 2 * points);
    }

    void activationRefreshesThePluginLabels() {
        MainWindow& f = Form();
        // Stale values and a disabled charset group make it visible that OnActivated rewrites
        // them.
        Controls(f).pluginNameLabel()->setText(QStringLiteral("stale"));
        Controls(f).pluginVersionLabel()->setText(QStringLiteral("stale"));
        Controls(f).charsetGroup()->setEnabled(false);
        f.OnActivated();
        // The plug-in's name between double quotes, its version as it gives it.
        QCOMPARE(Controls(f).pluginNameLabel()->text(), QStringLiteral("\"Simple replacement\""));
        QCOMPARE(Controls(f).pluginVersionLabel()->text(), QStringLiteral("1.0"));
        // The drivers read the labels back.
        QCOMPARE(QString::fromStdString(f.PluginNameLabel()), Controls(f).pluginNameLabel()->text());
        QCOMPARE(QString::fromStdString(f.PluginVersionLabel()), Controls(f).pluginVersionLabel()->text());
        // Activation also enables the charset group and its options button.
        QVERIFY(Controls(f).charsetGroup()->isEnabled());
        QVERIFY(Controls(f).charsetOptionsButton()->isEnabled());
    }

    void firstShowingBringsTheMainPage() {
        MainWindow& f = Form();
        // Set before the first showing, which resets the window to the main page.
        Controls(f).pageTabs()->setCurrentIndex(5);
        ShowActive();
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), 0);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).mainPageBox());
        // Later activations leave the page alone.
        Controls(f).pageTabs()->setCurrentIndex(2);
        // A later activation leaves tab 2 and its page as they were.
        f.OnActivated();
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).messagingPageBox());
    }
};

// QTEST_MAIN creates the application object and runs every private slot in turn, calling init
// before each test function and cleanup after it. The .moc include is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
