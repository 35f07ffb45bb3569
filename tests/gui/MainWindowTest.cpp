#include "GuiTestSupport.h"

#include "plugin/PluginHost.h"
#include "ui/ExitLineEdit.h"
#include "ui/RadioGroup.h"
#include "ui/Unit1.h"
#include "ui/Unit2cp.h"
#include "ui/Unit2dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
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

#include <functional>
#include <memory>

using namespace tarnwick;
using tarnwick::testing::Controls;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::ShownTexts;
using tarnwick::testing::WhenShown;

namespace {

const QString kVtrHint = QStringLiteral(
    "Method: VTR+ is very slow in encrypting and maximum safest! This is special edition of this method!");
const QString kTimesHint = QStringLiteral(
    "Variating level of VTR+ encrypting is recommended, but it have influence on speed of encrypting, set more "
    "level  than \"1\" lead to use more time for encrypting.");
const QString kDropped = QStringLiteral("There is a mistake in input, password dropped.");

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiSandbox> m_sandbox;
    std::unique_ptr<TForm1> m_form;

    TForm1& Form() { return *m_form; }
    void ShowActive() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    // The destination dialog opened by the window once: the folder its path field showed at once
    // (the folder chosen in the list first, when there is one), the button then clicked, and the
    // destination the window took.
    // Whether the destination dialog's list has a row for folder as the list last read its parent
    // (the model is not asked for the folder itself: that would add the row at once).
    static bool ListShows(TFormDstPath& dialog, const QString& folder) {
        const QAbstractItemModel* model = dialog.DirectoryLb->model();
        return !model
                    ->match(model->index(0, 0), QFileSystemModel::FilePathRole, folder, 1,
                            Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty();
    }
    struct DestinationShowing {
        QString shown;
        QString destination;
    };
    DestinationShowing ShowDestinationDialog(TForm1& f, const QString& choose, bool ok) {
        QObject scope;
        DestinationShowing showing;
        TFormDstPath& dialog = *Controls(f).FormDstPath();
        WhenShown(scope, &dialog, [&] {
            if (!choose.isEmpty()) {
                dialog.SetCurrentFolder(choose);
            }
            showing.shown = dialog.dstpath->text();
            (ok ? dialog.OK : dialog.Cancel)->click();
        });
        showing.destination = QString::fromStdString(f.DestinationFolder());
        return showing;
    }

private slots:
    void init() {
        m_sandbox = std::make_unique<GuiSandbox>();
        m_form = std::make_unique<TForm1>();
        Dialogs::TakeShownBoxes();
    }
    void cleanup() {
        m_form.reset();
        m_sandbox.reset();
    }

    void initialStateMatchesTheForm() {
        TForm1& f = Form();
        QCOMPARE(f.windowTitle(), QStringLiteral("Tarnwick /ultimate solution for file protection"));
        QStringList tabs;
        for (int i = 0; i < Controls(f).tc1()->count(); ++i) {
            tabs << Controls(f).tc1()->tabText(i);
        }
        QCOMPARE(tabs,
                 QStringList({"Main page", "Processing", "VTR+ messaging", "Source msg", "Destination msg", "Info"}));
        QCOMPARE(Controls(f).tc1()->currentIndex(), 0);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).gbox1());
        QVERIFY(!f.MoreOptionsShown());

        QCOMPARE(f.rg1->title(), QStringLiteral("Method"));
        QStringList methods;
        for (int i = 0; i < f.rg1->Count(); ++i) {
            methods << f.rg1->Button(i)->text();
        }
        QCOMPARE(methods, QStringList({"1st", "BFish", "tDES", "VTR+", "Plugin", "AES"}));
        QCOMPARE(f.rg1->ItemIndex(), 3);
        QCOMPARE(Controls(f).cb1()->currentText(), QStringLiteral("1"));
        QCOMPARE(Controls(f).cb1()->count(), 9);
        QCOMPARE(Controls(f).cb1()->itemText(8), QStringLiteral("9"));
        QVERIFY(Controls(f).cb1()->isEnabled());
        QCOMPARE(f.Edit1->echoMode(), QLineEdit::Password);
        QCOMPARE(f.Edit1->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.Edit1), int('*'));
        QVERIFY(f.Edit1->text().isEmpty());
        QVERIFY(f.Memo1->isReadOnly());
        QCOMPARE(f.Button1->text(), QStringLiteral("DEcode"));
        QCOMPARE(f.Button2->text(), QStringLiteral("ENcode"));
        QCOMPARE(Controls(f).Button3()->text(), QStringLiteral("More options >>"));
        for (QCheckBox* off : {Controls(f).showpwd(), Controls(f).cb_fdelete(), Controls(f).cb4(), Controls(f).cb2(),
                               Controls(f).cb5(), Controls(f).cb3(), f.opts_mfile, f.opts_noHint, Controls(f).vtrm_sp(),
                               Controls(f).vtrm_cp(), Controls(f).vtrm_ft(), Controls(f).vtrm_sr()}) {
            QVERIFY2(!off->isChecked(), qPrintable(off->objectName()));
        }
        QCOMPARE(Controls(f).cb3()->text(), QStringLiteral("Save options to registry"));

        QVERIFY(!Controls(f).proccancel()->isEnabled());
        QCOMPARE(Controls(f).procbar()->value(), 0);
        for (QLabel* value :
             {Controls(f).procfile(), Controls(f).procsize(), Controls(f).procmode(), Controls(f).dllversion(),
              Controls(f).procproc(), Controls(f).procspeed(), Controls(f).proctimeleft()}) {
            QVERIFY2(value->isHidden(), qPrintable(value->objectName()));
        }

        QVERIFY(Controls(f).opts_wback()->isChecked());
        QVERIFY(Controls(f).opts_useSwap()->isChecked());
        QCOMPARE(Controls(f).opts_useSwap()->toolTip(), QStringLiteral("I recommend to keep it checked"));
        QCOMPARE(Controls(f).opts_swppath()->text(), QStringLiteral("$asoutput"));
        QVERIFY(Controls(f).opts_swppath()->isEnabled());
        QCOMPARE(Controls(f).opts_complevel()->ItemIndex(), 3);
        QCOMPARE(f.opts_vdfontsize->ItemIndex(), 0);
        QCOMPARE(f.PackLevel(), 9);
        // "drag&&drop" shows one ampersand and makes no keyboard accelerator.
        QCOMPARE(f.opts_mfile->text(), QStringLiteral("Enable multi file/path drag&&drop interface"));
        QVERIFY(f.opts_mfile->shortcut().isEmpty());
        QCOMPARE(Controls(f).gbplugs()->title(), QStringLiteral("Current external plugin"));

        QCOMPARE(Controls(f).VTRt1()->currentText(), QStringLiteral("3"));
        QCOMPARE(Controls(f).VTRt2()->currentText(), QStringLiteral("4"));
        QCOMPARE(Controls(f).charsettype()->ItemIndex(), 0);
        QCOMPARE(Controls(f).charsettype()->Button(0)->text(), QStringLiteral("English"));
        QCOMPARE(Controls(f).charsetpanel()->currentWidget(), Controls(f).charsettype());
        QVERIFY(!Controls(f).CharsetOptions()->isEnabled());
        QCOMPARE(Controls(f).chartoggle()->currentWidget(), Controls(f).dm_chopt());
        QVERIFY(Controls(f).destinationmessage()->isReadOnly());
        QVERIFY(!Controls(f).sourcemessage()->isReadOnly());

        QCOMPARE(Controls(f).Label14()->text(), QStringLiteral("Tarnwick&Ferrolux: 2 in 1"));
        QVERIFY(Controls(f).Label14()->font().underline());
        const QStringList info = Controls(f).Memo2()->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(info.size(), 11);
        QCOMPARE(info[1], QStringLiteral("BlowFish,TripleDES,1st, "));
        QCOMPARE(info[2], QStringLiteral("*VTR+ (encryption with personal codes,"));
        QCOMPARE(info[9], QString());
        QCOMPARE(info[10], QStringLiteral("* my unique method of encryption"));

        QVERIFY(ShownTexts().isEmpty());
    }

    void methodHints_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("noHints");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("timesEnabled");
        const QString average = QStringLiteral(" is average. For extra encrypting please select VTR+");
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
        TForm1& f = Form();
        f.opts_noHint->setChecked(noHints);
        f.rg1->Button(from)->click();
        Dialogs::TakeShownBoxes();
        bool enabledDuringHint = true;
        Dialogs::AnswerNextBox([&](const ShownBox& box) {
            enabledDuringHint = Controls(f).cb1()->isEnabled();
            return box.title == QStringLiteral("Information");
        });
        f.rg1->Button(to)->click();
        QCOMPARE(f.rg1->ItemIndex(), to);
        QCOMPARE(ShownTexts(), boxes);
        QCOMPARE(Controls(f).cb1()->isEnabled(), timesEnabled);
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
        TForm1& f = Form();
        f.opts_noHint->setChecked(noHints);
        Controls(f).cb1()->setEditText(QStringLiteral("2"));
        Dialogs::TakeShownBoxes();
        Controls(f).cb1()->setEditText(text);
        QCOMPARE(Controls(f).cb1()->currentText(), result);
        QCOMPARE(ShownTexts(), hint ? QStringList{kTimesHint} : QStringList());

        // The message page's boxes apply the same check, never with a hint.
        Controls(f).VTRt1()->setEditText(text);
        QCOMPARE(Controls(f).VTRt1()->currentText(), result);
        Controls(f).VTRt2()->setEditText(text);
        QCOMPARE(Controls(f).VTRt2()->currentText(), result);
        QVERIFY(ShownTexts().isEmpty());
    }

    void vtrTimesTypedAndChosen() {
        TForm1& f = Form();
        ShowActive();
        Controls(f).cb1()->lineEdit()->selectAll();
        QTest::keyClicks(Controls(f).cb1()->lineEdit(), QStringLiteral("10"));
        QCOMPARE(Controls(f).cb1()->currentText(), QStringLiteral("10"));
        QCOMPARE(ShownTexts(), QStringList{kTimesHint});
        QTest::keyClick(Controls(f).cb1()->lineEdit(), Qt::Key_Backspace);
        QTest::keyClick(Controls(f).cb1()->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(Controls(f).cb1()->currentText(), QStringLiteral("1"));
        QVERIFY(ShownTexts().isEmpty());
        // Choosing an entry from the list is a change too.
        Controls(f).cb1()->setCurrentIndex(4);
        QCOMPARE(Controls(f).cb1()->currentText(), QStringLiteral("5"));
        QCOMPARE(ShownTexts(), QStringList{kTimesHint});
        QCOMPARE(f.ReadRunSettings().vtrTimes, 5);
    }

    void passwordReentry_data() {
        QTest::addColumn<QString>("retyped");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same, OK") << "Secret1"
                                  << "ok" << true;
        QTest::newRow("other case, OK") << "secret1"
                                        << "ok" << false;
        QTest::newRow("same, close control") << "Secret1"
                                             << "close" << false;
        QTest::newRow("same, Enter then Escape then OK") << "Secret1"
                                                         << "keys" << true;
    }
    void passwordReentry() {
        QObject scope;
        QFETCH(QString, retyped);
        QFETCH(QString, how);
        QFETCH(bool, kept);
        TForm1& f = Form();
        ShowActive();
        Controls(f).cb2()->setChecked(true);
        f.Edit1->setFocus();
        QTRY_VERIFY(f.Edit1->hasFocus());
        QTest::keyClicks(f.Edit1, QStringLiteral("Secret1"));

        bool stayedOpen = true;
        bool focusInField = false;
        bool startedEmpty = false;
        WhenShown(scope, Controls(f).cpForm1(), [&] {
            startedEmpty = Controls(f).cpForm1()->repassword->text().isEmpty();
            focusInField = Controls(f).cpForm1()->focusWidget() == Controls(f).cpForm1()->repassword;
            QTest::keyClicks(Controls(f).cpForm1()->repassword, retyped);
            if (how == QStringLiteral("close")) {
                Controls(f).cpForm1()->close();
                return;
            }
            if (how == QStringLiteral("keys")) {
                QTest::keyClick(Controls(f).cpForm1()->repassword, Qt::Key_Return);
                QTest::keyClick(Controls(f).cpForm1()->repassword, Qt::Key_Escape);
                stayedOpen = Controls(f).cpForm1()->isVisible();
            }
            Controls(f).cpForm1()->Button1->click();
        });
        // Moving the focus to another control is the exit that asks for the password again.
        Controls(f).showpwd()->setFocus();
        QTRY_VERIFY(!Controls(f).cpForm1()->isVisible());
        QVERIFY(startedEmpty);
        QVERIFY(focusInField);
        QVERIFY(stayedOpen);
        QCOMPARE(f.Edit1->text(), kept ? QStringLiteral("Secret1") : QString());
        QCOMPARE(ShownTexts(), kept ? QStringList() : QStringList{kDropped});
        QVERIFY(Controls(f).cpForm1()->repassword->text().isEmpty());
    }

    void passwordReentryOnlyWhenAsked() {
        QObject scope;
        TForm1& f = Form();
        ShowActive();
        int shown = 0;
        WhenShown(scope, Controls(f).cpForm1(), [&] {
            ++shown;
            Controls(f).cpForm1()->close();
        });
        // "Check password" off: leaving the field asks nothing.
        f.Edit1->setFocus();
        QTest::keyClicks(f.Edit1, QStringLiteral("Secret1"));
        Controls(f).showpwd()->setFocus();
        // "Check password" on, but the field is empty: nothing either.
        Controls(f).cb2()->setChecked(true);
        f.Edit1->clear();
        f.Edit1->setFocus();
        Controls(f).showpwd()->setFocus();
        QTest::qWait(50);
        QCOMPARE(shown, 0);
        QVERIFY(ShownTexts().isEmpty());
    }

    void messagePasswordsAreCheckedSeparately() {
        QObject scope;
        TForm1& f = Form();
        ShowActive();
        Controls(f).tc1()->setCurrentIndex(2);
        Controls(f).vtrm_cp()->setChecked(true);
        Controls(f).password1()->setFocus();
        QTest::keyClicks(Controls(f).password1(), QStringLiteral("first pass"));
        WhenShown(scope, Controls(f).cpForm1(), [&] {
            QTest::keyClicks(Controls(f).cpForm1()->repassword, QStringLiteral("first pass"));
            Controls(f).cpForm1()->Button1->click();
        });
        Controls(f).password2()->setFocus();
        QTRY_VERIFY(!Controls(f).cpForm1()->isVisible());
        QCOMPARE(Controls(f).password1()->text(), QStringLiteral("first pass"));
        // The offscreen platform has no window manager to give the activation back after a dialog.
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QTRY_VERIFY(Controls(f).password2()->hasFocus());

        QTest::keyClicks(Controls(f).password2(), QStringLiteral("second pass"));
        WhenShown(scope, Controls(f).cpForm1(), [&] {
            QTest::keyClicks(Controls(f).cpForm1()->repassword, QStringLiteral("Second pass"));
            Controls(f).cpForm1()->Button1->click();
        });
        Controls(f).vtrm_ft()->setFocus();
        QTRY_VERIFY(!Controls(f).cpForm1()->isVisible());
        QVERIFY(Controls(f).password2()->text().isEmpty());
        QCOMPARE(Controls(f).password1()->text(), QStringLiteral("first pass"));
        QCOMPARE(ShownTexts(), QStringList{kDropped});
        // The messaging page is still the one shown.
        QCOMPARE(Controls(f).tc1()->currentIndex(), 2);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).gbox3());
    }

    void showPasswordUnmasks() {
        TForm1& f = Form();
        Controls(f).showpwd()->click();
        QCOMPARE(f.Edit1->echoMode(), QLineEdit::Normal);
        Controls(f).showpwd()->click();
        QCOMPARE(f.Edit1->echoMode(), QLineEdit::Password);
        Controls(f).vtrm_sp()->click();
        QCOMPARE(Controls(f).password1()->echoMode(), QLineEdit::Normal);
        QCOMPARE(Controls(f).password2()->echoMode(), QLineEdit::Normal);
        Controls(f).vtrm_sp()->click();
        QCOMPARE(Controls(f).password1()->echoMode(), QLineEdit::Password);
        QCOMPARE(Controls(f).password2()->echoMode(), QLineEdit::Password);
    }

    void swapPathNormalisedOnExit_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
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
        TForm1& f = Form();
        ShowActive();
        Controls(f).Button3()->click();
        Controls(f).opts_swppath()->setFocus();
        QTRY_VERIFY(Controls(f).opts_swppath()->hasFocus());
        Controls(f).opts_swppath()->setText(typed);
        f.opts_noHint->setFocus();
        QTRY_COMPARE(Controls(f).opts_swppath()->text(), result);
    }

    void swapPathFollowsUseSwap() {
        TForm1& f = Form();
        Controls(f).opts_useSwap()->click();
        QVERIFY(!Controls(f).opts_swppath()->isEnabled());
        QVERIFY(!f.ReadRunSettings().onDisk);
        Controls(f).opts_useSwap()->click();
        QVERIFY(Controls(f).opts_swppath()->isEnabled());
    }

    void moreOptionsKeepsTheTab_data() {
        QTest::addColumn<int>("tab");
        QTest::newRow("Processing") << 1;
        QTest::newRow("Destination msg") << 4;
        QTest::newRow("Info") << 5;
    }
    void moreOptionsKeepsTheTab() {
        QFETCH(int, tab);
        TForm1& f = Form();
        Controls(f).tc1()->setCurrentIndex(tab);
        QWidget* page = Controls(f).pages()->currentWidget();
        QWidget* message = Controls(f).messages()->currentWidget();
        Controls(f).Button3()->click();
        QVERIFY(f.MoreOptionsShown());
        Controls(f).Button4()->click();
        QVERIFY(!f.MoreOptionsShown());
        QCOMPARE(Controls(f).tc1()->currentIndex(), tab);
        QCOMPARE(Controls(f).pages()->currentWidget(), page);
        QCOMPARE(Controls(f).messages()->currentWidget(), message);
    }

    void tabsBringTheirPage() {
        TForm1& f = Form();
        const QList<QWidget*> expected{Controls(f).gbox1(), Controls(f).gbox2(), Controls(f).gbox3(),
                                       Controls(f).gbox4(), Controls(f).gbox4(), Controls(f).gbox5()};
        for (int tab : {5, 3, 4, 1, 2, 0}) {
            Controls(f).tc1()->setCurrentIndex(tab);
            QCOMPARE(Controls(f).pages()->currentWidget(), expected[tab]);
            if (tab == 3) {
                QCOMPARE(Controls(f).messages()->currentWidget(), Controls(f).sourcemessage());
            } else if (tab == 4) {
                QCOMPARE(Controls(f).messages()->currentWidget(), Controls(f).destinationmessage());
            }
        }
    }

    void charsetPanelsSwap() {
        TForm1& f = Form();
        Controls(f).dm_chopt()->click();
        QCOMPARE(Controls(f).charsetpanel()->currentWidget(), Controls(f).CharsetOptions());
        QCOMPARE(Controls(f).chartoggle()->currentWidget(), Controls(f).dm_main());
        QVERIFY(Controls(f).CharsetOptions()->isEnabled());
        QVERIFY(!Controls(f).charsettype()->isEnabled());
        Controls(f).dm_main()->click();
        QCOMPARE(Controls(f).charsetpanel()->currentWidget(), Controls(f).charsettype());
        QCOMPARE(Controls(f).chartoggle()->currentWidget(), Controls(f).dm_chopt());
        QVERIFY(!Controls(f).CharsetOptions()->isEnabled());
        QVERIFY(Controls(f).charsettype()->isEnabled());
    }

    void compressionLevelSetsThePacker_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("level");
        QTest::newRow("Min") << 0 << 1;
        QTest::newRow("Fast") << 1 << 2;
        QTest::newRow("Medium") << 2 << 5;
        QTest::newRow("Max") << 3 << 9;
    }
    void compressionLevelSetsThePacker() {
        QFETCH(int, index);
        QFETCH(int, level);
        TForm1& f = Form();
        Controls(f).opts_complevel()->Button(index == 3 ? 0 : 3)->click();
        Controls(f).opts_complevel()->Button(index)->click();
        QCOMPARE(f.PackLevel(), level);
        QCOMPARE(f.ReadRunSettings().packLevel, level);
    }

    void runSettingsFromTheControls() {
        TForm1& f = Form();
        f.opts_noHint->setChecked(true);
        // Eight characters typed, eleven UTF-8 bytes; the clef lies outside the basic plane.
        const QString password = QString::fromUtf8("p\xC3\xA4ss\xE2\x82\xAC"
                                                   "ab") +
                                 QString::fromUcs4(U"\U0001D11E");
        f.Edit1->setText(password);
        f.rg1->Button(0)->click();
        Controls(f).cb1()->setEditText(QStringLiteral("7"));
        Controls(f).opts_wback()->setChecked(false);
        Controls(f).cb5()->setChecked(true);
        f.opts_mfile->setChecked(true);
        Controls(f).cb_fdelete()->setChecked(true);
        Controls(f).opts_swppath()->setText(QStringLiteral("/var/tmp/x/"));
        // Reading takes the password out of the field, zeroing the text the field shared with this test.
        const QByteArray typed = password.toUtf8();
        const RunSettings settings = f.ReadRunSettings();
        QCOMPARE(QByteArray(settings.password.data(), static_cast<qsizetype>(settings.password.size())), typed);
        QVERIFY(f.Edit1->text().isEmpty());
        QCOMPARE(settings.passwordChars, 8);
        QCOMPARE(settings.method, 1);
        QCOMPARE(settings.vtrTimes, 7);
        QVERIFY(!settings.writeBack);
        QVERIFY(settings.pack);
        QVERIFY(settings.multi);
        QVERIFY(settings.onDisk);
        QVERIFY(settings.deleteAfter);
        QCOMPARE(settings.swapPath, std::string("/var/tmp/x/"));
        f.rg1->Button(5)->click();
        QCOMPARE(f.ReadRunSettings().method, 6);
    }

    void processingPageFields() {
        TForm1& f = Form();
        f.SetProcFile("/tmp/a.txt");
        f.SetProcSize("1000000");
        f.SetProcMode("Internal 1");
        f.SetEngineVersion("1.0");
        f.SetProgress(0);
        QTest::qWait(20);
        f.SetProgress(42);
        f.SetCancelEnabled(true);
        f.ShowProcessingPage();
        QCOMPARE(Controls(f).tc1()->currentIndex(), 1);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).gbox2());
        QCOMPARE(Controls(f).procfile()->text(), QStringLiteral("/tmp/a.txt"));
        QCOMPARE(Controls(f).procsize()->text(), QStringLiteral("1000000"));
        QCOMPARE(Controls(f).procmode()->text(), QStringLiteral("Internal 1"));
        QCOMPARE(Controls(f).dllversion()->text(), QStringLiteral("1.0"));
        QCOMPARE(Controls(f).procbar()->value(), 42);
        QCOMPARE(Controls(f).procproc()->text(), QStringLiteral("42%"));
        for (QLabel* value :
             {Controls(f).procfile(), Controls(f).procsize(), Controls(f).procmode(), Controls(f).dllversion(),
              Controls(f).procproc(), Controls(f).procspeed(), Controls(f).proctimeleft()}) {
            QVERIFY2(!value->isHidden(), qPrintable(value->objectName()));
        }
        QVERIFY(Controls(f).procspeed()->text().endsWith(QStringLiteral(" MB/s")));
        QVERIFY(Controls(f).proctimeleft()->text().endsWith(QStringLiteral(" s")));
        QVERIFY(Controls(f).proccancel()->isEnabled());

        f.ZipperTotalPercentDone(77);
        QCOMPARE(Controls(f).procbar()->value(), 77);
        QCOMPARE(Controls(f).procproc()->text(), QStringLiteral("77%"));

        f.AppendLog("first line");
        f.AppendLog("second line");
        QCOMPARE(f.Memo1->toPlainText(), QStringLiteral("first line\nsecond line"));
    }

    void cancelButtonSetsTheFlag() {
        TForm1& f = Form();
        f.SetCancelEnabled(true);
        QVERIFY(!f.CancelRequested());
        Controls(f).proccancel()->click();
        QVERIFY(f.CancelRequested());
        f.ClearCancel();
        QVERIFY(!f.CancelRequested());
    }

    void destinationFolderWithoutTheDialog() {
        TForm1& f = Form();
        QCOMPARE(QString::fromStdString(f.DestinationFolder()), m_sandbox->WorkDir() + QLatin1Char('/'));
    }

    void destinationDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected"); // relative to the sandbox; "" = the working directory
        QTest::newRow("Cancel") << "cancel"
                                << "";
        QTest::newRow("close control") << "close"
                                       << "";
        QTest::newRow("typed path that does not exist") << "typed"
                                                        << "no/such/folder/";
        QTest::newRow("browsed folder") << "browse"
                                        << "picked/";
    }
    void destinationDialog() {
        QObject scope;
        QFETCH(QString, how);
        QFETCH(QString, expected);
        TForm1& f = Form();
        const QString picked = m_sandbox->MakeDir(QStringLiteral("picked"));
        Controls(f).cb4()->setChecked(true);
        QString shownAtOnce;
        bool stayedOpen = false;
        WhenShown(scope, Controls(f).FormDstPath(), [&] {
            shownAtOnce = Controls(f).FormDstPath()->dstpath->text();
            QTest::keyClick(Controls(f).FormDstPath()->dstpath, Qt::Key_Return);
            QTest::keyClick(Controls(f).FormDstPath()->dstpath, Qt::Key_Escape);
            stayedOpen = Controls(f).FormDstPath()->isVisible();
            if (how == QStringLiteral("cancel")) {
                Controls(f).FormDstPath()->Cancel->click();
            } else if (how == QStringLiteral("close")) {
                Controls(f).FormDstPath()->close();
            } else if (how == QStringLiteral("typed")) {
                Controls(f).FormDstPath()->dstpath->setText(m_sandbox->Root() + QStringLiteral("/no/such/folder"));
                Controls(f).FormDstPath()->OK->click();
            } else {
                Controls(f).FormDstPath()->SetCurrentFolder(picked);
                Controls(f).FormDstPath()->OK->click();
            }
        });
        const QString folder = QString::fromStdString(f.DestinationFolder());
        QVERIFY(stayedOpen);
        // At the first showing the list shows the folder current when the dialog was made.
        QCOMPARE(shownAtOnce, m_sandbox->WorkDir());
        QCOMPARE(folder, expected.isEmpty() ? m_sandbox->WorkDir() + QLatin1Char('/')
                                            : m_sandbox->Root() + QLatin1Char('/') + expected);
    }

    void destinationDialogReopensAtTheLastFolder() {
        TForm1& f = Form();
        const QString picked = m_sandbox->MakeDir(QStringLiteral("picked"));
        Controls(f).cb4()->setChecked(true);
        const DestinationShowing first = ShowDestinationDialog(f, picked, true);
        QCOMPARE(first.shown, picked);
        QCOMPARE(first.destination, picked + QLatin1Char('/'));
        const DestinationShowing again = ShowDestinationDialog(f, QString(), false);
        QCOMPARE(again.destination, m_sandbox->WorkDir() + QLatin1Char('/'));
        QCOMPARE(again.shown, picked);
    }

    // The folder shown again is the one chosen, even when the list read its parent folder again
    // meanwhile: the chosen folder went and came back while the dialog was hidden, and its row with it.
    void destinationDialogReopensAtTheLastFolderAfterTheListChanged() {
        TForm1& f = Form();
        const QString picked = m_sandbox->MakeDir(QStringLiteral("picked"));
        Controls(f).cb4()->setChecked(true);
        QCOMPARE(ShowDestinationDialog(f, picked, true).destination, picked + QLatin1Char('/'));
        QVERIFY(QDir(picked).removeRecursively());
        QTRY_VERIFY(Controls(f).FormDstPath()->CurrentFolder() != picked);
        QVERIFY(QDir().mkpath(picked));
        // The list reads the folder again on its own, a moment later; only then is the dialog shown
        // again. Shown before that, the list's late reading of the folder without it would take the
        // row away while the dialog is open.
        QTRY_VERIFY(ListShows(*Controls(f).FormDstPath(), picked));
        const DestinationShowing again = ShowDestinationDialog(f, QString(), true);
        QCOMPARE(again.destination, picked + QLatin1Char('/'));
        QCOMPARE(again.shown, picked);
    }

    void destinationDialogDrivesAndRoots() {
        TForm1& f = Form();
        TFormDstPath& dialog = *Controls(f).FormDstPath();
        QCOMPARE(dialog.drvbox->itemText(0), QStringLiteral("/"));
        dialog.drvboxChange(dialog.drvbox->findText(QStringLiteral("/")));
        // A root keeps its separator; other folders carry none.
        QCOMPARE(dialog.dstpath->text(), QStringLiteral("/"));
        QCOMPARE(dialog.CurrentFolder(), QStringLiteral("/"));
    }

    // The chooser does not depend on what this machine has mounted: with no volume listed, "/" is offered.
    void driveRootsWithoutAndWithVolumes() {
        QCOMPARE(TFormDstPath::DriveRoots({}), QStringList{QStringLiteral("/")});
        QCOMPARE(TFormDstPath::DriveRoots({QStringLiteral("/media/stick"), QStringLiteral("/"),
                                           QStringLiteral("/media/stick"), QStringLiteral("/boot")}),
                 (QStringList{QStringLiteral("/"), QStringLiteral("/media/stick"), QStringLiteral("/boot")}));
    }

    void virtualDriveFont_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("points");
        QTest::newRow("Small") << 0 << 8;
        QTest::newRow("Medium") << 1 << 10;
        QTest::newRow("Large") << 2 << 12;
    }
    void virtualDriveFont() {
        QFETCH(int, index);
        QFETCH(int, points);
        TForm1& f = Form();
        f.opts_vdfontsize->Button(index)->click();
        QCOMPARE(f.VirtDriveFontSize(), points);
        QTableView grid;
        QStandardItemModel model(3, 2);
        grid.setModel(&model);
        f.ApplyVirtDriveFont(grid);
        QCOMPARE(grid.font().pointSize(), points);
        QCOMPARE(grid.verticalHeader()->defaultSectionSize(), 2 * points);
        QCOMPARE(grid.rowHeight(1), 2 * points);
    }

    void activationRefreshesThePluginLabels() {
        TForm1& f = Form();
        Controls(f).plugname()->setText(QStringLiteral("stale"));
        Controls(f).plugversion()->setText(QStringLiteral("stale"));
        Controls(f).charsettype()->setEnabled(false);
        f.FormActivate();
        // The plug-in's name between double quotes, its version as it gives it.
        QCOMPARE(Controls(f).plugname()->text(), QStringLiteral("\"Simple replacement\""));
        QCOMPARE(Controls(f).plugversion()->text(), QStringLiteral("1.0"));
        // The drivers read the labels back.
        QCOMPARE(QString::fromStdString(f.PluginNameLabel()), Controls(f).plugname()->text());
        QCOMPARE(QString::fromStdString(f.PluginVersionLabel()), Controls(f).plugversion()->text());
        QVERIFY(Controls(f).charsettype()->isEnabled());
        QVERIFY(Controls(f).dm_chopt()->isEnabled());
    }

    void firstShowingBringsTheMainPage() {
        TForm1& f = Form();
        Controls(f).tc1()->setCurrentIndex(5);
        ShowActive();
        QCOMPARE(Controls(f).tc1()->currentIndex(), 0);
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).gbox1());
        // Later activations leave the page alone.
        Controls(f).tc1()->setCurrentIndex(2);
        f.FormActivate();
        QCOMPARE(Controls(f).pages()->currentWidget(), Controls(f).gbox3());
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
