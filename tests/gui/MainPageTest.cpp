// The main page and the More options panel without the window: what a run reads from their
// controls, the password taken out of its field, the log, and the panel's own corrections.

#include "ui/MainPage.h"
#include "base/WindowOps.h"
#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/OptionsPanel.h"
#include "ui/RadioGroup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

class MainPageTest : public ::testing::Test {
protected:
    // The widgets need an application object; it ends with the suite, so that what Qt and the font
    // libraries hold is given back before the process ends.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "gui_parts_tests";
        static char* argv[] = {name, nullptr};
        s_application = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_application.reset(); }

    static inline std::unique_ptr<QApplication> s_application;
    QWidget m_host;
    MainPage m_main{&m_host};
    OptionsPanel m_options{&m_host};
};

struct ReadCase {
    const char* name;
    // Controls as the user set them.
    int methodIndex;
    const char* times;
    bool pack;
    bool deleteAfter;
    bool writeBack;
    bool multi;
    bool onDisk;
    const char* swapPath;
    int compressionIndex;
    // What the run gets.
    int method;
    int vtrTimes;
    int packLevel;
};

TEST_F(MainPageTest, ARunReadsEveryControlOfThePageAndThePanel) {
    const std::vector<ReadCase> cases = {
        {"as built", 3, "1", false, false, true, false, true, "$asoutput", 3, 4, 1, 9},
        {"first method, all on", 0, "7", true, true, true, true, true, "/tmp/swap/", 0, 1, 7, 1},
        {"AES, all off", 5, "10", false, false, false, false, false, "$ASOUTPUT", 1, 6, 10, 2},
        {"leading zeros", 1, "03", true, false, false, true, false, "/var/tmp/", 2, 2, 3, 5},
        {"times out of range", 4, "11", false, true, true, false, true, "$asoutput", 3, 5, 1, 9},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_main.methodGroup->SetItemIndex(c.methodIndex);
        m_main.vtrTimesBox->setEditText(QString::fromLatin1(c.times));
        m_main.packSourceBox->setChecked(c.pack);
        m_main.deleteAfterBox->setChecked(c.deleteAfter);
        m_options.writeBackBox->setChecked(c.writeBack);
        m_options.multiFileBox->setChecked(c.multi);
        m_options.swapOnDiskBox->setChecked(c.onDisk);
        m_options.swapFolderField->setText(QString::fromLatin1(c.swapPath));
        m_options.CompressionLevelChosen(c.compressionIndex);

        RunSettings settings;
        m_main.ReadInto(settings);
        m_options.ReadInto(settings);
        EXPECT_EQ(settings.method, c.method);
        EXPECT_EQ(settings.vtrTimes, c.vtrTimes);
        EXPECT_EQ(settings.pack, c.pack);
        EXPECT_EQ(settings.deleteAfter, c.deleteAfter);
        EXPECT_EQ(settings.writeBack, c.writeBack);
        EXPECT_EQ(settings.multi, c.multi);
        EXPECT_EQ(settings.onDisk, c.onDisk);
        EXPECT_EQ(settings.swapPath, c.swapPath);
        EXPECT_EQ(settings.packLevel, c.packLevel);
    }
}

TEST_F(MainPageTest, ARunTakesThePasswordOutOfItsField) {
    // "ä" is two bytes, the last character four bytes and one character outside the basic plane.
    m_main.passwordField->setText(QString::fromUtf8("p\xC3\xA4ss \xF0\x9F\x94\x91"));
    EXPECT_TRUE(m_main.PasswordTyped());
    RunSettings settings;
    m_main.ReadInto(settings);
    EXPECT_EQ(std::string(settings.password.data(), settings.password.size()), "p\xC3\xA4ss \xF0\x9F\x94\x91");
    EXPECT_EQ(settings.passwordChars, 6);
    // Nothing of it stays behind: the field is empty and undo cannot bring it back.
    EXPECT_TRUE(m_main.passwordField->text().isEmpty());
    EXPECT_FALSE(m_main.PasswordTyped());
    m_main.passwordField->undo();
    EXPECT_TRUE(m_main.passwordField->text().isEmpty());
}

TEST_F(MainPageTest, TheLogShowsEachLineWithControlCharactersEscaped) {
    m_main.AppendLog("first");
    m_main.AppendLog("a\nforged line\x1B[2J.txt");
    EXPECT_EQ(m_main.logView->toPlainText(), QStringLiteral("first\na\\x0Aforged line\\x1B[2J.txt"));
}

TEST_F(MainPageTest, TheSwapPathIsCorrectedWhenLeft) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "$asoutput"},           {"$asoutput", "$asoutput"},   {"$AsOutput", "$AsOutput"},
        {"/tmp/swap", "/tmp/swap/"}, {"/tmp/swap/", "/tmp/swap/"}, {"$asoutput2", "$asoutput2/"},
    };
    for (const auto& [typed, kept] : cases) {
        SCOPED_TRACE(typed);
        m_options.swapFolderField->setText(QString::fromLatin1(typed));
        m_options.SwapPathLeft();
        EXPECT_EQ(m_options.swapFolderField->text(), QString::fromLatin1(kept));
    }
}

TEST_F(MainPageTest, LevelsAndFontSizesFollowTheirChoices) {
    const int levels[] = {1, 2, 5, 9};
    for (int index = 0; index < 4; ++index) {
        m_options.CompressionLevelChosen(index);
        EXPECT_EQ(m_options.PackLevel(), levels[index]) << index;
    }
    // No choice at all keeps the last level.
    m_options.CompressionLevelChosen(-1);
    EXPECT_EQ(m_options.PackLevel(), 9);
    const int sizes[] = {8, 10, 12};
    for (int index = 0; index < 3; ++index) {
        m_options.driveFontSizeGroup->SetItemIndex(index);
        EXPECT_EQ(m_options.VirtDriveFontSize(), sizes[index]) << index;
    }
}

// The strength beside the password follows the typing and the method, reaches a screen reader as the
// field's description, and never shows the password itself.
TEST_F(MainPageTest, StrengthFollowsThePasswordAndTheMethod) {
    EXPECT_EQ(m_main.strengthLabel->text(), QString());
    m_main.methodGroup->SetItemIndex(5); // AES
    m_main.passwordField->setText(QStringLiteral("qwertyuiop"));
    const QString weak = m_main.strengthLabel->text();
    EXPECT_TRUE(weak.startsWith(QStringLiteral("weak: guessed in "))) << weak.toStdString();
    EXPECT_TRUE(m_main.passwordField->accessibleDescription().endsWith(weak));
    EXPECT_FALSE(m_main.passwordField->accessibleDescription().contains(QStringLiteral("qwerty")));

    m_main.passwordField->setText(QStringLiteral("Secret pass"));
    EXPECT_EQ(m_main.strengthLabel->text(), QStringLiteral("weak: guessed in less than a second"));
    m_main.methodGroup->SetItemIndex(3); // VTR+: a guess costs an Argon2id run
    EXPECT_EQ(m_main.strengthLabel->text(), QStringLiteral("weak: guessed in about 5 minutes"));

    m_main.passwordField->clear();
    EXPECT_EQ(m_main.strengthLabel->text(), QString());
    EXPECT_EQ(m_main.passwordField->accessibleDescription(), QStringLiteral("At least four characters"));
}

// "Generate a passphrase" fills the field, shows the passphrase once in a box, and counts as typed
// twice until the user edits it.
TEST_F(MainPageTest, AGeneratedPassphraseFillsTheFieldAndIsShownOnce) {
    Dialogs::SetScripted(true);
    Dialogs::ResetScript();
    m_main.GeneratePassphrase(m_host);
    const QString passphrase = m_main.passwordField->text();
    EXPECT_GE(passphrase.size(), 20);
    EXPECT_TRUE(m_main.HoldsGeneratedPassphrase());
    EXPECT_EQ(m_main.strengthLabel->text(), QStringLiteral("strong: centuries"));
    const auto boxes = Dialogs::TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(passphrase));

    m_main.passwordField->setFocus();
    m_main.passwordField->end(false);
    QTest::keyClick(m_main.passwordField, Qt::Key_X);
    EXPECT_FALSE(m_main.HoldsGeneratedPassphrase()) << "an edited passphrase is typed again";
    Dialogs::SetScripted(false);
}

} // namespace
} // namespace tarnwick
