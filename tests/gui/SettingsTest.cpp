#include "GuiTestSupport.h"

#include "ui/ExitLineEdit.h"
#include "ui/RadioGroup.h"
#include "ui/Unit1.h"
#include "ui/Unit2reg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace tarnwick;
using tarnwick::testing::Controls;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::ReadFile;
using tarnwick::testing::ShownTexts;
using tarnwick::testing::WriteFile;

namespace {

const QString kPluginHint =
    QStringLiteral("You have selected plugin uses. Do not use demo plugin to encrypt your information.");

// The seven values that every stored main section holds.
const QByteArray kSevenValues = "[Tarnwick]\n"
                                "CheckPassword=1\n"
                                "ChoosePath=1\n"
                                "UsePack=1\n"
                                "MethodDef=5\n"
                                "TimesDef=2\n"
                                "ShowPassword=1\n"
                                "DeleteFile=1\n";

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiSandbox> m_sandbox;

    void Store(const QByteArray& ini) {
        QDir().mkpath(m_sandbox->ConfigDir() + QStringLiteral("/Tarnwick"));
        WriteFile(m_sandbox->SettingsFile(), ini);
    }
    [[nodiscard]] QVariant Stored(const QString& key) const {
        return QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).value(key);
    }
    [[nodiscard]] QStringList StoredSections() const {
        return QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).childGroups();
    }
    static void Close(TForm1& form) {
        form.close();
        QVERIFY(!form.isVisible());
    }

private slots:
    void init() { m_sandbox = std::make_unique<GuiSandbox>(); }
    void cleanup() { m_sandbox.reset(); }

    void settingsFileLocation() {
        QCOMPARE(SettingsFilePath(), m_sandbox->ConfigDir() + QStringLiteral("/Tarnwick/Tarnwick.conf"));
    }

    void eachStoredFlagReachesItsOwnControl() {
        const std::pair<const char*, const char*> flags[] = {
            {"CheckPassword", "cb2"},     {"ChoosePath", "cb4"},        {"UsePack", "cb5"},
            {"ShowPassword", "showpwd"},  {"DeleteFile", "cb_fdelete"}, {"MultiPathing", "opts_mfile"},
            {"Swapping", "opts_useSwap"}, {"WriteBack", "opts_wback"},  {"NoHints", "opts_noHint"},
        };
        for (const auto& [on, onControl] : flags) {
            QByteArray ini = "[Tarnwick]\nMethodDef=0\nTimesDef=0\n";
            for (const auto& [key, control] : flags) {
                ini += QByteArray(key) + (key == on ? "=1\n" : "=0\n");
            }
            Store(ini);
            TForm1 form;
            for (const auto& [key, control] : flags) {
                const auto* box = form.findChild<QCheckBox*>(QString::fromLatin1(control));
                QVERIFY(box != nullptr);
                QVERIFY2(box->isChecked() == (key == on),
                         qPrintable(QStringLiteral("%1 stored, %2 shown").arg(on, control)));
            }
        }
    }

    void firstRunKeepsInitialStatesAndWritesNothing() {
        TForm1 form;
        QVERIFY(!Controls(form).cb3()->isChecked());
        QCOMPARE(form.rg1->ItemIndex(), 3);
        QCOMPARE(Controls(form).opts_swppath()->text(), QStringLiteral("$asoutput"));
        QCOMPARE(Controls(form).VTRt1()->currentText(), QStringLiteral("3"));
        Close(form);
        QVERIFY(!QFile::exists(m_sandbox->SettingsFile()));
        QVERIFY(ShownTexts().isEmpty());
    }

    void everyValueSurvivesARestart() {
        {
            TForm1 form;
            form.opts_noHint->setChecked(true);
            Controls(form).cb2()->setChecked(true);
            Controls(form).cb4()->setChecked(true);
            Controls(form).cb5()->setChecked(true);
            form.rg1->SetItemIndex(5);
            Controls(form).cb1()->setCurrentIndex(4);
            Controls(form).showpwd()->setChecked(true);
            Controls(form).cb_fdelete()->setChecked(true);
            form.opts_mfile->setChecked(true);
            Controls(form).opts_useSwap()->setChecked(false);
            Controls(form).opts_swppath()->setText(QStringLiteral("/var/tmp/swap, \"odd\"/"));
            Controls(form).opts_complevel()->SetItemIndex(1);
            form.opts_vdfontsize->SetItemIndex(2);
            Controls(form).opts_wback()->setChecked(false);
            Controls(form).vtrm_sp()->setChecked(true);
            Controls(form).vtrm_cp()->setChecked(true);
            Controls(form).vtrm_ft()->setChecked(true);
            Controls(form).VTRt1()->setCurrentIndex(0);
            Controls(form).VTRt2()->setCurrentIndex(8);
            Controls(form).charsettype()->SetItemIndex(3);
            Controls(form).vtrm_sr()->setChecked(true);
            Controls(form).usercharset()->setPlainText(QStringLiteral("abc,@\nd=e; \"f\"\n  g"));
            form.Edit1->setText(QStringLiteral("FilePassword"));
            Controls(form).password1()->setText(QStringLiteral("MessagePassOne"));
            Controls(form).password2()->setText(QStringLiteral("MessagePassTwo"));
            Controls(form).cb3()->setChecked(true);
            Close(form);
        }
        QVERIFY(ShownTexts().isEmpty());
        const QByteArray raw = ReadFile(m_sandbox->SettingsFile());
        for (const char* secret : {"FilePassword", "MessagePassOne", "MessagePassTwo"}) {
            QVERIFY2(!raw.contains(secret), secret);
        }
        QCOMPARE(Stored(QStringLiteral("Tarnwick/MethodDef")).toInt(), 5);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/TimesDef")).toInt(), 4);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/CompressionLevel")).toInt(), 1);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/Swapping")).toInt(), 0);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/NoHints")).toInt(), 1);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/VTRMessaging/Times2Def")).toInt(), 8);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/VTRMessaging/UserCharset")).toString(),
                 QStringLiteral("abc,@d=e; \"f\"  g"));

        TForm1 form;
        QVERIFY(ShownTexts().isEmpty());
        QVERIFY(Controls(form).cb3()->isChecked());
        QVERIFY(form.opts_noHint->isChecked());
        QVERIFY(Controls(form).cb2()->isChecked());
        QVERIFY(Controls(form).cb4()->isChecked());
        QVERIFY(Controls(form).cb5()->isChecked());
        QCOMPARE(form.rg1->ItemIndex(), 5);
        QVERIFY(!Controls(form).cb1()->isEnabled());
        QCOMPARE(Controls(form).cb1()->currentText(), QStringLiteral("5"));
        QVERIFY(Controls(form).showpwd()->isChecked());
        QCOMPARE(form.Edit1->echoMode(), QLineEdit::Normal);
        QVERIFY(Controls(form).cb_fdelete()->isChecked());
        QVERIFY(form.opts_mfile->isChecked());
        QVERIFY(!Controls(form).opts_useSwap()->isChecked());
        QVERIFY(!Controls(form).opts_swppath()->isEnabled());
        QCOMPARE(Controls(form).opts_swppath()->text(), QStringLiteral("/var/tmp/swap, \"odd\"/"));
        QCOMPARE(Controls(form).opts_complevel()->ItemIndex(), 1);
        QCOMPARE(form.PackLevel(), 2);
        QCOMPARE(form.opts_vdfontsize->ItemIndex(), 2);
        QCOMPARE(form.VirtDriveFontSize(), 12);
        QVERIFY(!Controls(form).opts_wback()->isChecked());
        QVERIFY(Controls(form).vtrm_sp()->isChecked());
        QCOMPARE(Controls(form).password1()->echoMode(), QLineEdit::Normal);
        QCOMPARE(Controls(form).password2()->echoMode(), QLineEdit::Normal);
        QVERIFY(Controls(form).vtrm_cp()->isChecked());
        QVERIFY(Controls(form).vtrm_ft()->isChecked());
        QCOMPARE(Controls(form).VTRt1()->currentText(), QStringLiteral("1"));
        QCOMPARE(Controls(form).VTRt2()->currentText(), QStringLiteral("9"));
        QCOMPARE(Controls(form).charsettype()->ItemIndex(), 3);
        QVERIFY(Controls(form).vtrm_sr()->isChecked());
        // Several lines come back as one line holding all their characters.
        QCOMPARE(Controls(form).usercharset()->toPlainText(), QStringLiteral("abc,@d=e; \"f\"  g"));
        QVERIFY(form.Edit1->text().isEmpty());
        QVERIFY(Controls(form).password1()->text().isEmpty());
    }

    void switchingStoringOffRemovesBothSections() {
        {
            TForm1 form;
            Controls(form).cb3()->setChecked(true);
            Controls(form).cb2()->setChecked(true);
            Close(form);
        }
        QCOMPARE(StoredSections(), QStringList{"Tarnwick"});
        QVERIFY(QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).contains("Tarnwick/VTRMessaging/Times1Def"));
        {
            TForm1 form;
            QVERIFY(Controls(form).cb3()->isChecked());
            QVERIFY(Controls(form).cb2()->isChecked());
            Controls(form).cb3()->setChecked(false);
            Close(form);
        }
        QVERIFY(StoredSections().isEmpty());
        QVERIFY(QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).allKeys().isEmpty());
        TForm1 form;
        QVERIFY(!Controls(form).cb3()->isChecked());
        QVERIFY(!Controls(form).cb2()->isChecked());
        QVERIFY(ShownTexts().isEmpty());
    }

    void oldSectionWithSevenValues() {
        Store(kSevenValues);
        TForm1 form;
        QVERIFY(Controls(form).cb3()->isChecked());
        QVERIFY(Controls(form).cb2()->isChecked());
        QVERIFY(Controls(form).cb4()->isChecked());
        QVERIFY(Controls(form).cb5()->isChecked());
        QCOMPARE(form.rg1->ItemIndex(), 5);
        QCOMPARE(Controls(form).cb1()->currentText(), QStringLiteral("3"));
        QVERIFY(Controls(form).showpwd()->isChecked());
        QVERIFY(Controls(form).cb_fdelete()->isChecked());
        // The later values keep their initial states, and so does the absent message section.
        QVERIFY(!form.opts_noHint->isChecked());
        QVERIFY(!form.opts_mfile->isChecked());
        QVERIFY(Controls(form).opts_useSwap()->isChecked());
        QCOMPARE(Controls(form).opts_swppath()->text(), QStringLiteral("$asoutput"));
        QCOMPARE(Controls(form).opts_complevel()->ItemIndex(), 3);
        QCOMPARE(form.opts_vdfontsize->ItemIndex(), 0);
        QVERIFY(Controls(form).opts_wback()->isChecked());
        QCOMPARE(Controls(form).VTRt1()->currentText(), QStringLiteral("3"));
        QCOMPARE(Controls(form).VTRt2()->currentText(), QStringLiteral("4"));
        QVERIFY(ShownTexts().isEmpty());
    }

    void methodHintWhileLoading_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("timesEnabled");
        QTest::newRow("plug-in") << QByteArray("MethodDef=4\n") << QStringList{kPluginHint} << false;
        QTest::newRow("plug-in, no hints") << QByteArray("MethodDef=4\nNoHints=1\n") << QStringList() << false;
        QTest::newRow("VTR+ is no change") << QByteArray("MethodDef=3\n") << QStringList() << true;
        // Selecting a stored list entry does not run the box's text check, so no VTR times hint.
        QTest::newRow("VTR times entry") << QByteArray("MethodDef=3\nTimesDef=6\n") << QStringList() << true;
    }
    void methodHintWhileLoading() {
        QFETCH(QByteArray, extra);
        QFETCH(QStringList, boxes);
        QFETCH(bool, timesEnabled);
        Store("[Tarnwick]\nCheckPassword=0\nChoosePath=0\nUsePack=0\nTimesDef=0\nShowPassword=0\nDeleteFile=0\n" +
              extra);
        TForm1 form;
        // A hint raised by the stored options waits until the window is on screen.
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(Controls(form).cb1()->isEnabled(), timesEnabled);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::qWait(20);
        QCOMPARE(ShownTexts(), boxes);
    }

    void userCharsetLoadedOnlyWhenKept_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("memo");
        const QByteArray base = "[Tarnwick]\nVTRMessaging\\ShowPasswords=0\nVTRMessaging\\CheckPasswords=0\n"
                                "VTRMessaging\\ForcedEnters=0\nVTRMessaging\\Times1Def=2\nVTRMessaging\\Times2Def=3\n"
                                "VTRMessaging\\UserCharset=xyz\n";
        QTest::newRow("kept") << base + "VTRMessaging\\SaveCharsetToRegistry=1\n"
                              << "xyz";
        QTest::newRow("not kept") << base + "VTRMessaging\\SaveCharsetToRegistry=0\n"
                                  << "";
        QTest::newRow("flag absent") << base << "";
    }
    void userCharsetLoadedOnlyWhenKept() {
        QFETCH(QByteArray, section);
        QFETCH(QString, memo);
        QByteArray ini = kSevenValues;
        ini.replace("[Tarnwick]\n", section);
        Store(ini);
        TForm1 form;
        QCOMPARE(Controls(form).usercharset()->toPlainText(), memo);
        QVERIFY(ShownTexts().isEmpty());
    }

    void userCharsetStaysStoredWhileNotKept() {
        {
            TForm1 form;
            Controls(form).cb3()->setChecked(true);
            Controls(form).vtrm_sr()->setChecked(true);
            Controls(form).usercharset()->setPlainText(QStringLiteral("xyz"));
            Close(form);
        }
        {
            TForm1 form;
            QCOMPARE(Controls(form).usercharset()->toPlainText(), QStringLiteral("xyz"));
            Controls(form).vtrm_sr()->setChecked(false);
            Controls(form).usercharset()->setPlainText(QStringLiteral("other"));
            Close(form);
        }
        QCOMPARE(Stored(QStringLiteral("Tarnwick/VTRMessaging/UserCharset")).toString(), QStringLiteral("xyz"));
        TForm1 form;
        QVERIFY(Controls(form).usercharset()->toPlainText().isEmpty());
    }

    void badValuesStopTheLoad_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("showPassword");
        QTest::addColumn<QString>("swapPath");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<bool>("showPasswords");
        QByteArray wrongType = kSevenValues;
        wrongType.replace("UsePack=1", "UsePack=yes");
        QByteArray missing = kSevenValues;
        missing.replace("TimesDef=2\n", "");
        const QByteArray later = "Swappath=/tmp/s/\nCompressionLevel=high\nVirtDriveFontSize=2\n"
                                 "VTRMessaging\\ShowPasswords=1\nVTRMessaging\\CheckPasswords=1\n"
                                 "VTRMessaging\\ForcedEnters=1\nVTRMessaging\\Times1Def=0\nVTRMessaging\\Times2Def=0\n";
        QByteArray message = kSevenValues + later;
        message.replace("CompressionLevel=high", "CompressionLevel=0");
        message.replace("Times1Def=0", "Times1Def=x");
        QTest::newRow("wrong type") << wrongType << "Invalid data type for 'UsePack'" << 3 << false << "$asoutput" << 0
                                    << false;
        QTest::newRow("missing") << missing << "Failed to get data for 'TimesDef'" << 5 << false << "$asoutput" << 0
                                 << false;
        QTest::newRow("wrong type of an optional value")
            << kSevenValues + later << "Invalid data type for 'CompressionLevel'" << 5 << true << "/tmp/s/" << 0
            << false;
        QTest::newRow("wrong type in the message section")
            << message << "Invalid data type for 'Times1Def'" << 5 << true << "/tmp/s/" << 2 << true;
    }
    void badValuesStopTheLoad() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, message);
        QFETCH(int, method);
        QFETCH(bool, showPassword);
        QFETCH(QString, swapPath);
        QFETCH(int, fontSize);
        QFETCH(bool, showPasswords);
        Store(ini);
        TForm1 form;
        const auto boxes = Dialogs::TakeShownBoxes();
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, message);
        QCOMPARE(boxes[0].kind, BoxKind::Plain);
        QCOMPARE(boxes[0].title, kProgramTitle);
        // What came before stays applied, what comes after keeps its initial state.
        QVERIFY(Controls(form).cb3()->isChecked());
        QVERIFY(Controls(form).cb2()->isChecked());
        QCOMPARE(form.rg1->ItemIndex(), method);
        QCOMPARE(Controls(form).showpwd()->isChecked(), showPassword);
        QCOMPARE(Controls(form).opts_swppath()->text(), swapPath);
        QCOMPARE(form.opts_vdfontsize->ItemIndex(), fontSize);
        QCOMPARE(Controls(form).vtrm_sp()->isChecked(), showPasswords);
        QCOMPARE(Controls(form).VTRt2()->currentText(), QStringLiteral("4"));
    }

    void typedTimesAreNoListEntry() {
        {
            TForm1 form;
            form.opts_noHint->setChecked(true);
            Controls(form).cb3()->setChecked(true);
            Controls(form).cb1()->setEditText(QStringLiteral("10"));
            Controls(form).VTRt1()->setCurrentIndex(6);
            Close(form);
        }
        QCOMPARE(Stored(QStringLiteral("Tarnwick/TimesDef")).toInt(), -1);
        TForm1 form;
        QCOMPARE(Controls(form).cb1()->currentText(), QStringLiteral("1"));
        QCOMPARE(Controls(form).VTRt1()->currentText(), QStringLiteral("7"));
    }

    void nothingSavedWhileBusy() {
        TForm1 form;
        Controls(form).cb3()->setChecked(true);
        form.SetBusy(true);
        Close(form);
        QVERIFY(!QFile::exists(m_sandbox->SettingsFile()));
    }

    void unwritableStoreIsReported() {
        // A folder where the settings file belongs cannot be opened as a file.
        QVERIFY(QDir().mkpath(m_sandbox->SettingsFile()));
        TForm1 form;
        Controls(form).cb3()->setChecked(true);
        Close(form);
        QCOMPARE(ShownTexts(), QStringList{"Can't open path: SOFTWARE\\Tarnwick\\"});
    }
};

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
