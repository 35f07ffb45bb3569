/*
 * Checks how the main window loads its options from an INI file when it is built and writes them
 * when it closes, against a sandboxed config folder. Store writes a raw file before a window
 * exists, and Stored and StoredSections read the file back through QSettings after a window has
 * closed. Most tests therefore build a window, change controls, close it, and build a new one to
 * see what came back. The message options live under a VTRMessaging subgroup of the main section.
 * Boxes raised while loading or saving are read with ShownTexts or TakeShownBoxes.
 */
#include "GuiTestSupport.h"

#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/RadioGroup.h"
#include "ui/SettingsStore.h"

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

    // The Tarnwick subfolder is made first, so the file can be written where SettingsFilePath
    // expects it.
    void Store(const QByteArray& ini) {
        QDir().mkpath(m_sandbox->ConfigDir() + QStringLiteral("/Tarnwick"));
        WriteFile(m_sandbox->SettingsFile(), ini);
    }
    // A new QSettings on each call reads the file as it is now. Keys use "/" between groups, while
    // the raw file writes the subgroup with a backslash.
    [[nodiscard]] QVariant Stored(const QString& key) const {
        return QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).value(key);
    }
    [[nodiscard]] QStringList StoredSections() const {
        return QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).childGroups();
    }
    // A failing QVERIFY returns only from this helper, so the calling test carries on past it.
    static void Close(MainWindow& form) {
        form.close();
        QVERIFY(!form.isVisible());
    }

private slots:
    // A fresh sandbox per test means no settings file carries over from one case to the next.
    void init() { m_sandbox = std::make_unique<GuiSandbox>(); }
    void cleanup() { m_sandbox.reset(); }

    void settingsFileLocation() {
        QCOMPARE(SettingsFilePath(), m_sandbox->ConfigDir() + QStringLiteral("/Tarnwick/Tarnwick.conf"));
    }

    void eachStoredFlagReachesItsOwnControl() {
        const std::pair<const char*, const char*> flags[] = {
            {"CheckPassword", "confirmPasswordBox"},
            {"ChoosePath", "chooseDestinationBox"},
            {"UsePack", "packSourceBox"},
            {"ShowPassword", "showPasswordBox"},
            {"DeleteFile", "deleteAfterBox"},
            {"MultiPathing", "multiFileBox"},
            {"Swapping", "swapOnDiskBox"},
            {"WriteBack", "writeBackBox"},
            {"NoHints", "noHintsBox"},
        };
        // Each pass stores one flag at 1 and the others at 0, then checks that only the matching
        // box is ticked, so two keys wired to one control would fail. MethodDef and TimesDef are
        // included because a missing TimesDef stops the load.
        for (const auto& [on, onControl] : flags) {
            QByteArray ini = "[Tarnwick]\nMethodDef=0\nTimesDef=0\n";
            for (const auto& [key, control] : flags) {
                ini += QByteArray(key) + (key == on ? "=1\n" : "=0\n");
            }
            Store(ini);
            MainWindow form;
            for (const auto& [key, control] : flags) {
                const auto* box = form.findChild<QCheckBox*>(QString::fromLatin1(control));
                QVERIFY(box != nullptr);
                QVERIFY2(box->isChecked() == (key == on),
                         qPrintable(QStringLiteral("%1 stored, %2 shown").arg(on, control)));
            }
        }
    }

    void firstRunKeepsInitialStatesAndWritesNothing() {
        MainWindow form;
        QVERIFY(!Controls(form).saveOptionsBox()->isChecked());
        // The initial states are method index 3, swap folder "$asoutput" and first times "3". With
        // saving off, closing writes no file.
        QCOMPARE(form.methodGroup->ItemIndex(), 3);
        QCOMPARE(Controls(form).swapFolderField()->text(), QStringLiteral("$asoutput"));
        QCOMPARE(Controls(form).firstTimesBox()->currentText(), QStringLiteral("3"));
        Close(form);
        QVERIFY(!QFile::exists(m_sandbox->SettingsFile()));
        QVERIFY(ShownTexts().isEmpty());
    }

    void everyValueSurvivesARestart() {
        {
            MainWindow form;
            form.noHintsBox->setChecked(true);
            Controls(form).confirmPasswordBox()->setChecked(true);
            Controls(form).chooseDestinationBox()->setChecked(true);
            Controls(form).packSourceBox()->setChecked(true);
            form.methodGroup->SetItemIndex(5);
            Controls(form).vtrTimesBox()->setCurrentIndex(4);
            Controls(form).showPasswordBox()->setChecked(true);
            Controls(form).deleteAfterBox()->setChecked(true);
            form.multiFileBox->setChecked(true);
            Controls(form).swapOnDiskBox()->setChecked(false);
            // The comma and quotes in the path and the newline in the charset test how the INI
            // file escapes and reads back values.
            Controls(form).swapFolderField()->setText(QStringLiteral("/var/tmp/swap, \"odd\"/"));
            Controls(form).compressionLevelGroup()->SetItemIndex(1);
            form.driveFontSizeGroup->SetItemIndex(2);
            Controls(form).writeBackBox()->setChecked(false);
            Controls(form).showPasswordsBox()->setChecked(true);
            Controls(form).checkPasswordsBox()->setChecked(true);
            Controls(form).forcedEntersBox()->setChecked(true);
            Controls(form).firstTimesBox()->setCurrentIndex(0);
            Controls(form).secondTimesBox()->setCurrentIndex(8);
            Controls(form).charsetGroup()->SetItemIndex(3);
            Controls(form).saveCharsetBox()->setChecked(true);
            Controls(form).userCharsetField()->setPlainText(QStringLiteral("abc,@\nd=e; \"f\"\n  g"));
            form.passwordField->setText(QStringLiteral("FilePassword"));
            Controls(form).firstPasswordField()->setText(QStringLiteral("MessagePassOne"));
            Controls(form).secondPasswordField()->setText(QStringLiteral("MessagePassTwo"));
            Controls(form).saveOptionsBox()->setChecked(true);
            Close(form);
        }
        QVERIFY(ShownTexts().isEmpty());
        const QByteArray raw = ReadFile(m_sandbox->SettingsFile());
        // No password field's text is ever written to the file.
        for (const char* secret : {"FilePassword", "MessagePassOne", "MessagePassTwo"}) {
            QVERIFY2(!raw.contains(secret), secret);
        }
        QCOMPARE(Stored(QStringLiteral("Tarnwick/MethodDef")).toInt(), 5);
        // Times entry 4 is stored as 4 and comes back showing "5".
        QCOMPARE(Stored(QStringLiteral("Tarnwick/TimesDef")).toInt(), 4);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/CompressionLevel")).toInt(), 1);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/Swapping")).toInt(), 0);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/NoHints")).toInt(), 1);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/VTRMessaging/Times2Def")).toInt(), 8);
        QCOMPARE(Stored(QStringLiteral("Tarnwick/VTRMessaging/UserCharset")).toString(),
                 QStringLiteral("abc,@d=e; \"f\"  g"));

        MainWindow form;
        QVERIFY(ShownTexts().isEmpty());
        QVERIFY(Controls(form).saveOptionsBox()->isChecked());
        QVERIFY(form.noHintsBox->isChecked());
        QVERIFY(Controls(form).confirmPasswordBox()->isChecked());
        QVERIFY(Controls(form).chooseDestinationBox()->isChecked());
        QVERIFY(Controls(form).packSourceBox()->isChecked());
        QCOMPARE(form.methodGroup->ItemIndex(), 5);
        // With method 5 the times box is disabled, yet it still keeps its stored value.
        QVERIFY(!Controls(form).vtrTimesBox()->isEnabled());
        QCOMPARE(Controls(form).vtrTimesBox()->currentText(), QStringLiteral("5"));
        QVERIFY(Controls(form).showPasswordBox()->isChecked());
        QCOMPARE(form.passwordField->echoMode(), QLineEdit::Normal);
        QVERIFY(Controls(form).deleteAfterBox()->isChecked());
        QVERIFY(form.multiFileBox->isChecked());
        QVERIFY(!Controls(form).swapOnDiskBox()->isChecked());
        QVERIFY(!Controls(form).swapFolderField()->isEnabled());
        QCOMPARE(Controls(form).swapFolderField()->text(), QStringLiteral("/var/tmp/swap, \"odd\"/"));
        QCOMPARE(Controls(form).compressionLevelGroup()->ItemIndex(), 1);
        // Compression index 1 gives pack level 2, and font index 2 gives a font size of 12.
        QCOMPARE(form.PackLevel(), 2);
        QCOMPARE(form.driveFontSizeGroup->ItemIndex(), 2);
        QCOMPARE(form.VirtDriveFontSize(), 12);
        QVERIFY(!Controls(form).writeBackBox()->isChecked());
        QVERIFY(Controls(form).showPasswordsBox()->isChecked());
        QCOMPARE(Controls(form).firstPasswordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(Controls(form).secondPasswordField()->echoMode(), QLineEdit::Normal);
        QVERIFY(Controls(form).checkPasswordsBox()->isChecked());
        QVERIFY(Controls(form).forcedEntersBox()->isChecked());
        QCOMPARE(Controls(form).firstTimesBox()->currentText(), QStringLiteral("1"));
        QCOMPARE(Controls(form).secondTimesBox()->currentText(), QStringLiteral("9"));
        QCOMPARE(Controls(form).charsetGroup()->ItemIndex(), 3);
        QVERIFY(Controls(form).saveCharsetBox()->isChecked());
        // Several lines come back as one line holding all their characters.
        QCOMPARE(Controls(form).userCharsetField()->toPlainText(), QStringLiteral("abc,@d=e; \"f\"  g"));
        // Passwords are never restored into a new window.
        QVERIFY(form.passwordField->text().isEmpty());
        QVERIFY(Controls(form).firstPasswordField()->text().isEmpty());
    }

    void switchingStoringOffRemovesBothSections() {
        {
            MainWindow form;
            Controls(form).saveOptionsBox()->setChecked(true);
            Controls(form).confirmPasswordBox()->setChecked(true);
            Close(form);
        }
        QCOMPARE(StoredSections(), QStringList{"Tarnwick"});
        // The message subgroup is written whole, so Times1Def is stored even though it was never
        // changed.
        QVERIFY(QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).contains("Tarnwick/VTRMessaging/Times1Def"));
        {
            MainWindow form;
            QVERIFY(Controls(form).saveOptionsBox()->isChecked());
            QVERIFY(Controls(form).confirmPasswordBox()->isChecked());
            Controls(form).saveOptionsBox()->setChecked(false);
            Close(form);
        }
        // Turning saving off and closing removes every key, both the main section and its message
        // subgroup.
        QVERIFY(StoredSections().isEmpty());
        QVERIFY(QSettings(m_sandbox->SettingsFile(), QSettings::IniFormat).allKeys().isEmpty());
        MainWindow form;
        QVERIFY(!Controls(form).saveOptionsBox()->isChecked());
        QVERIFY(!Controls(form).confirmPasswordBox()->isChecked());
        QVERIFY(ShownTexts().isEmpty());
    }

    void oldSectionWithSevenValues() {
        Store(kSevenValues);
        MainWindow form;
        QVERIFY(Controls(form).saveOptionsBox()->isChecked());
        QVERIFY(Controls(form).confirmPasswordBox()->isChecked());
        QVERIFY(Controls(form).chooseDestinationBox()->isChecked());
        QVERIFY(Controls(form).packSourceBox()->isChecked());
        QCOMPARE(form.methodGroup->ItemIndex(), 5);
        QCOMPARE(Controls(form).vtrTimesBox()->currentText(), QStringLiteral("3"));
        QVERIFY(Controls(form).showPasswordBox()->isChecked());
        QVERIFY(Controls(form).deleteAfterBox()->isChecked());
        // The later values keep their initial states, and so does the absent message section.
        QVERIFY(!form.noHintsBox->isChecked());
        QVERIFY(!form.multiFileBox->isChecked());
        QVERIFY(Controls(form).swapOnDiskBox()->isChecked());
        QCOMPARE(Controls(form).swapFolderField()->text(), QStringLiteral("$asoutput"));
        QCOMPARE(Controls(form).compressionLevelGroup()->ItemIndex(), 3);
        QCOMPARE(form.driveFontSizeGroup->ItemIndex(), 0);
        QVERIFY(Controls(form).writeBackBox()->isChecked());
        QCOMPARE(Controls(form).firstTimesBox()->currentText(), QStringLiteral("3"));
        QCOMPARE(Controls(form).secondTimesBox()->currentText(), QStringLiteral("4"));
        QVERIFY(ShownTexts().isEmpty());
    }

    void methodHintWhileLoading_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("timesEnabled");
        // MethodDef=4 raises the plug-in hint and disables the times box, unless NoHints is set;
        // method 3 raises no box.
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
        MainWindow form;
        // A hint raised by the stored options waits until the window is on screen.
        QVERIFY(ShownTexts().isEmpty());
        QCOMPARE(Controls(form).vtrTimesBox()->isEnabled(), timesEnabled);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The deferred hint is shown only after showing the window; 20 ms lets it appear.
        QTest::qWait(20);
        QCOMPARE(ShownTexts(), boxes);
    }

    void userCharsetLoadedOnlyWhenKept_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("memo");
        // The UserCharset value is loaded only when SaveCharsetToRegistry is 1; an absent flag
        // acts like 0.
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
        // The message keys are put straight after the section header, inside the main section.
        ini.replace("[Tarnwick]\n", section);
        Store(ini);
        MainWindow form;
        QCOMPARE(Controls(form).userCharsetField()->toPlainText(), memo);
        QVERIFY(ShownTexts().isEmpty());
    }

    void userCharsetStaysStoredWhileNotKept() {
        {
            MainWindow form;
            Controls(form).saveOptionsBox()->setChecked(true);
            Controls(form).saveCharsetBox()->setChecked(true);
            Controls(form).userCharsetField()->setPlainText(QStringLiteral("xyz"));
            Close(form);
        }
        {
            MainWindow form;
            QCOMPARE(Controls(form).userCharsetField()->toPlainText(), QStringLiteral("xyz"));
            // With the flag turned off, the stored charset stays "xyz" and is not replaced, yet
            // the next window loads none because the flag is now 0.
            Controls(form).saveCharsetBox()->setChecked(false);
            Controls(form).userCharsetField()->setPlainText(QStringLiteral("other"));
            Close(form);
        }
        QCOMPARE(Stored(QStringLiteral("Tarnwick/VTRMessaging/UserCharset")).toString(), QStringLiteral("xyz"));
        MainWindow form;
        QVERIFY(Controls(form).userCharsetField()->toPlainText().isEmpty());
    }

    void badValuesStopTheLoad_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("showPassword");
        QTest::addColumn<QString>("swapPath");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<bool>("showPasswords");
        // The load stops at the first bad value: what came before it is applied and what comes
        // after it keeps its initial state. Key order is CheckPassword, ChoosePath, UsePack,
        // MethodDef, TimesDef, ShowPassword, DeleteFile, and then the later keys.
        QByteArray wrongType = kSevenValues;
        wrongType.replace("UsePack=1", "UsePack=yes");
        QByteArray missing = kSevenValues;
        // TimesDef fails, so method 5 is already applied but ShowPassword=1 is never reached.
        missing.replace("TimesDef=2\n", "");
        const QByteArray later = "Swappath=/tmp/s/\nCompressionLevel=high\nVirtDriveFontSize=2\n"
                                 "VTRMessaging\\ShowPasswords=1\nVTRMessaging\\CheckPasswords=1\n"
                                 "VTRMessaging\\ForcedEnters=1\nVTRMessaging\\Times1Def=0\nVTRMessaging\\Times2Def=0\n";
        // CompressionLevel becomes valid and Times1Def=x fails. The font size 2 and
        // ShowPasswords=1 before it are applied, while Times2Def keeps "4".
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
        MainWindow form;
        const auto boxes = Dialogs::TakeShownBoxes();
        // Exactly one plain box is shown, titled with the program title.
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, message);
        QCOMPARE(boxes[0].kind, BoxKind::Plain);
        QCOMPARE(boxes[0].title, kProgramTitle);
        // What came before stays applied, what comes after keeps its initial state.
        QVERIFY(Controls(form).saveOptionsBox()->isChecked());
        QVERIFY(Controls(form).confirmPasswordBox()->isChecked());
        QCOMPARE(form.methodGroup->ItemIndex(), method);
        QCOMPARE(Controls(form).showPasswordBox()->isChecked(), showPassword);
        QCOMPARE(Controls(form).swapFolderField()->text(), swapPath);
        QCOMPARE(form.driveFontSizeGroup->ItemIndex(), fontSize);
        QCOMPARE(Controls(form).showPasswordsBox()->isChecked(), showPasswords);
        QCOMPARE(Controls(form).secondTimesBox()->currentText(), QStringLiteral("4"));
    }

    void typedTimesAreNoListEntry() {
        {
            MainWindow form;
            form.noHintsBox->setChecked(true);
            Controls(form).saveOptionsBox()->setChecked(true);
            Controls(form).vtrTimesBox()->setEditText(QStringLiteral("10"));
            Controls(form).firstTimesBox()->setCurrentIndex(6);
            Close(form);
        }
        // Typed text that is no list entry is stored as -1, and the next load shows the first
        // entry, "1"; first times index 6 shows "7".
        QCOMPARE(Stored(QStringLiteral("Tarnwick/TimesDef")).toInt(), -1);
        MainWindow form;
        QCOMPARE(Controls(form).vtrTimesBox()->currentText(), QStringLiteral("1"));
        QCOMPARE(Controls(form).firstTimesBox()->currentText(), QStringLiteral("7"));
    }

    void nothingSavedWhileBusy() {
        MainWindow form;
        Controls(form).saveOptionsBox()->setChecked(true);
        // A busy window closes without saving, even with saving on.
        form.SetBusy(true);
        Close(form);
        QVERIFY(!QFile::exists(m_sandbox->SettingsFile()));
    }

    void unwritableStoreIsReported() {
        // A folder where the settings file belongs cannot be opened as a file.
        QVERIFY(QDir().mkpath(m_sandbox->SettingsFile()));
        MainWindow form;
        Controls(form).saveOptionsBox()->setChecked(true);
        Close(form);
        QCOMPARE(ShownTexts(), QStringList{"Can't open path: SOFTWARE\\Tarnwick\\"});
    }
};

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
