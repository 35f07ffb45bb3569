/*
 * Drives the real main window through its messaging page, charset options and file run with Qt
 * Test, each test on a fresh window inside a fresh GuiSandbox. Buttons are clicked synchronously,
 * and the message boxes they raised are drained from Dialogs and flattened to "title: text"
 * strings, which are empty when no box appeared. File dialogs are answered ahead of the click
 * through Dialogs::NameNextFile. Results are checked by round trips through the engine and against
 * the command-line tool run as a process. After each test the engine must hold no open session,
 * and HookedForm lets a test click buttons in the middle of a file run.
 */
#include "GuiTestSupport.h"

#include "tests/support/Process.h"
#include "ui/DisplayedLines.h"
#include "ui/ExitLineEdit.h"
#include "ui/MainWindow.h"
#include "ui/RadioGroup.h"
#include "vtrplus/VTRplus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QtTest>

#include <functional>
#include <memory>

using namespace tarnwick;
using tarnwick::testing::Controls;
using tarnwick::testing::GuiSandbox;
using tarnwick::testing::ReadFile;
using tarnwick::testing::WriteFile;

namespace {

// Two lines with umlauts, a CJK run and a character beyond the basic plane, which QString stores
// as two UTF-16 units; there is no trailing break, so a round trip with forced enters gives
// kMessage plus one '\n'.
const QString kMessage = QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln\nzweite Zeile \u65e5\u672c\u8a9e \U0001F511");

// How many sessions the engine holds open, asked of the engine: a probe session is started and ending
// it reports how many are left.
int OpenEngineSessions() {
    static const uint8_t probe[] = {'p', 'r', 'o', 'b', 'e'};
    // A failed start returns -1, which cleanup's comparison with 0 reports as a failure, instead
    // of ending a session that was never opened.
    if (VTR_StartSession(probe, sizeof(probe) - 1, sizeof(probe)) == -1) {
        return -1;
    }
    return VTR_EndLastSession();
}

QList<ShownBox> TakeBoxes() {
    QList<ShownBox> boxes;
    // Taking drains the recorded boxes, so each call sees only those raised since the previous
    // take.
    for (const ShownBox& box : Dialogs::TakeShownBoxes()) {
        boxes << box;
    }
    return boxes;
}

QString Describe(const QList<ShownBox>& boxes) {
    QStringList parts;
    for (const ShownBox& box : boxes) {
        parts << box.title + QStringLiteral(": ") + box.text;
    }
    // No boxes give an empty string, which tests compare with QString() to assert that a click
    // raised nothing.
    return parts.join(QStringLiteral(" | "));
}

// The same text with a line break after every seventh character, as a chat program might pass it on.
QString Rewrapped(const QString& text) {
    QString out;
    // Existing line breaks are dropped first, so only the new ones remain.
    const QString flat = QString(text).remove(QLatin1Char('\n'));
    for (qsizetype i = 0; i < flat.size(); ++i) {
        out += flat[i];
        // Indices 6, 13, 20 and so on close each group of seven: a 10-character text becomes 7
        // characters, CR LF, then 3, with no break at the end unless the length is a multiple of
        // seven.
        if (i % 7 == 6) {
            out += QStringLiteral("\r\n");
        }
    }
    return out;
}

// The real window, with a hook that runs once in the first event pump of a file run (busy flag set), where
// a user's click would land while the run is going.
class HookedForm : public MainWindow {
public:
    // Set by a test before it starts a file run; emptied once it has run.
    std::function<void()> duringRun;

    void PumpEvents() override {
        if (Busy() && duringRun) {
            // The hook is moved out and cleared before it runs, so clicks inside it that pump
            // events again cannot re-enter it, and it fires once per setting.
            auto action = std::move(duringRun);
            duringRun = nullptr;
            action();
        }
        // Events are still pumped after the hook, so the run carries on.
        MainWindow::PumpEvents();
    }
};

} // namespace

class MessagingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GuiSandbox> m_sandbox;
    // Destroyed in cleanup before m_sandbox.
    std::unique_ptr<HookedForm> m_form;

    HookedForm& Form() { return *m_form; }

    // Only some tests call this; the others work on the window without showing it.
    void ShowSourcePage() {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Tab 3 is the messaging page; the check confirms that its stack opens on the source
        // field.
        Controls(*m_form).pageTabs()->setCurrentIndex(3);
        QCOMPARE(Controls(*m_form).messages()->currentWidget(), Controls(*m_form).sourceMessageField());
    }

    // Types the passwords as copies of their own: an action zeroes the text of the fields it reads,
    // and with it every string that still shares that text.
    void SetPasswords(const QString& first, const QString& second) {
        Controls(*m_form).firstPasswordField()->setText(QString(first.constData(), first.size()));
        Controls(*m_form).secondPasswordField()->setText(QString(second.constData(), second.size()));
    }
    // Every action takes the passwords out of the window: the next one needs them typed again.
    void RetypePasswords() { SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret")); }

    // Presses a message button and returns the boxes it showed.
    QString Press(QPushButton* button) {
        // click() delivers the press synchronously, so the action and any boxes it raised are done
        // when it returns.
        button->click();
        return Describe(TakeBoxes());
    }

private slots:
    // Each test gets a fresh sandbox and window; draining the boxes here discards any raised while
    // the window was built.
    void init() {
        m_sandbox = std::make_unique<GuiSandbox>();
        m_form = std::make_unique<HookedForm>();
        Dialogs::TakeShownBoxes();
    }
    // The window is destroyed before its sandbox, then the engine is asked for open sessions: any
    // left by the window or the test fails here.
    void cleanup() {
        m_form.reset();
        m_sandbox.reset();
        QCOMPARE(OpenEngineSessions(), 0);
    }

    void encryptCopyAndDecrypt() {
        MainWindow& f = Form();
        ShowSourcePage();
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).forcedEntersBox()->setChecked(true);
        Controls(f).sourceMessageField()->setPlainText(kMessage);
        QCOMPARE(Press(Controls(f).encryptMessageButton()), QStringLiteral("Tarnwick: Encrypting completed."));
        // The action took both passwords out of the window.
        QVERIFY(Controls(f).firstPasswordField()->text().isEmpty());
        QVERIFY(Controls(f).secondPasswordField()->text().isEmpty());
        // The page stays where it was; the result waits on "Destination msg".
        QCOMPARE(Controls(f).pageTabs()->currentIndex(), 3);
        const QString encrypted = Controls(f).destinationMessageField()->toPlainText();
        QVERIFY(encrypted.endsWith(QLatin1Char('\n')));
        // Line breaks aside, every encrypted symbol must be an ASCII letter with the charset the
        // window starts with; a stray character is printed on failure.
        const QString symbols = QString(encrypted).remove(QLatin1Char('\n'));
        for (const QChar c : symbols) {
            QVERIFY2((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'), qPrintable(QString(c)));
        }

        // The encrypted text is fed back broken with CR LF every seven characters, so decrypting
        // must ignore the breaks it was split with.
        Controls(f).sourceMessageField()->setPlainText(Rewrapped(encrypted));
        // With the passwords the other way round the text still decrypts, into noise that is no UTF-8.
        SetPasswords(QStringLiteral("second secret"), QStringLiteral("first secret"));
        QCOMPARE(Press(Controls(f).decryptMessageButton()), QStringLiteral("Tarnwick: Decrypting completed."));
        // Replacement characters appear where the decrypted bytes are no valid UTF-8; the action
        // still reports completion without a warning.
        QVERIFY(Controls(f).destinationMessageField()->toPlainText().contains(QChar::ReplacementCharacter));

        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        QCOMPARE(Press(Controls(f).decryptMessageButton()), QStringLiteral("Tarnwick: Decrypting completed."));
        // With forced enters set, both lines come back as typed, each followed by '\n'.
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), kMessage + QLatin1Char('\n'));
    }

    void foreignTextLeavesTheDestination() {
        MainWindow& f = Form();
        ShowSourcePage();
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).destinationMessageField()->setPlainText(QStringLiteral("earlier result"));
        Controls(f).sourceMessageField()->setPlainText(QStringLiteral("Hello, this is no encrypted text."));
        QCOMPARE(Press(Controls(f).decryptMessageButton()),
                 QStringLiteral("Warning: Not a VTR+ encryption! | Tarnwick: Decrypting completed."));
        // A decrypt that meets foreign text leaves the previous result in place.
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), QStringLiteral("earlier result"));
    }

    void checksBeforeTheEngine_data() {
        QTest::addColumn<QString>("password1");
        QTest::addColumn<QString>("password2");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("box");
        // The passwords are equal and short and the source is empty, yet the box speaks of
        // equality: that check comes first.
        QTest::newRow("equal and short") << "ab"
                                         << "ab"
                                         << ""
                                         << "Information: Passwords must be different!";
        // "ab" plus U+1F511 is four UTF-16 units but three characters, and it is refused: the
        // minimum counts characters, not units.
        QTest::newRow("one character beyond the basic plane")
            << QStringLiteral("ab\U0001F511") << "abcd"
            << "x"
            << "Information: Passwords size must be 4 characters minimum!";
        // The passwords differ by one letter and are exactly four long, so the empty source is the
        // first rule broken.
        QTest::newRow("empty source") << "abcd"
                                      << "abce"
                                      << ""
                                      << "Information: No source!";
    }
    void checksBeforeTheEngine() {
        QFETCH(QString, password1);
        QFETCH(QString, password2);
        QFETCH(QString, source);
        QFETCH(QString, box);
        MainWindow& f = Form();
        // The window is never shown in this test.
        SetPasswords(password1, password2);
        Controls(f).sourceMessageField()->setPlainText(source);
        Controls(f).destinationMessageField()->setPlainText(QStringLiteral("kept"));
        QCOMPARE(Press(Controls(f).encryptMessageButton()), box);
        // Even a refused action takes the passwords out of the window.
        QVERIFY(Controls(f).firstPasswordField()->text().isEmpty());
        QVERIFY(Controls(f).secondPasswordField()->text().isEmpty());
        // The encrypt emptied both fields, so the same passwords are typed again for decrypt.
        SetPasswords(password1, password2);
        QCOMPARE(Press(Controls(f).decryptMessageButton()), box);
        // Neither refused action touched the destination.
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), QStringLiteral("kept"));
    }

    void oneLineBreakIsAnEmptyMessage() {
        MainWindow& f = Form();
        ShowSourcePage();
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).sourceMessageField()->setPlainText(QStringLiteral("\n"));
        // A single line break shows as one empty line in the field, not two.
        QCOMPARE(DisplayedLines(*Controls(f).sourceMessageField()), QStringList{QString()});
        QCOMPARE(Press(Controls(f).encryptMessageButton()), QStringLiteral("Tarnwick: Encrypting completed."));
        // Even an empty message yields encrypted text.
        QVERIFY(!Controls(f).destinationMessageField()->toPlainText().isEmpty());
        Controls(f).sourceMessageField()->setPlainText(Controls(f).destinationMessageField()->toPlainText());
        RetypePasswords();
        QCOMPARE(Press(Controls(f).decryptMessageButton()), QStringLiteral("Tarnwick: Decrypting completed."));
        // The empty message decrypts back to empty text.
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), QString());
    }

    void wrappedLineCountsAsTwo() {
        MainWindow& f = Form();
        ShowSourcePage();
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).forcedEntersBox()->setChecked(true);
        QString paragraph;
        // Adds "word " until there are at least 150 characters: 30 times gives exactly 150, and
        // "end" makes 153, enough to wrap in the field.
        while (paragraph.size() < 150) {
            paragraph += QStringLiteral("word ");
        }
        paragraph += QStringLiteral("end");
        Controls(f).sourceMessageField()->setPlainText(paragraph);
        const QStringList shown = DisplayedLines(*Controls(f).sourceMessageField());
        QVERIFY2(shown.size() >= 2, qPrintable(shown.join(QLatin1Char('|'))));
        // Joining the displayed lines gives the paragraph back, so no character is lost or added
        // at a wrap.
        QCOMPARE(shown.join(QString()), paragraph);
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
            // The space at the wrap point stays with the upper line.
            QVERIFY2(shown[i].endsWith(QLatin1Char(' ')), qPrintable(shown[i]));
        }

        QCOMPARE(Press(Controls(f).encryptMessageButton()), QStringLiteral("Tarnwick: Encrypting completed."));
        Controls(f).sourceMessageField()->setPlainText(Controls(f).destinationMessageField()->toPlainText());
        RetypePasswords();
        QCOMPARE(Press(Controls(f).decryptMessageButton()), QStringLiteral("Tarnwick: Decrypting completed."));
        // With forced enters set, each displayed line, not each paragraph, comes back as its own
        // line ending in '\n'.
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(),
                 shown.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    void windowAndCommandLineUnderstandEachOther() {
        MainWindow& f = Form();
        ShowSourcePage();
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        // Charset item 1, forced enters and a first times of 10 are set here; the command-line
        // tool below gets the matching options, and both directions succeed only if they agree.
        Controls(f).charsetGroup()->SetItemIndex(1);
        Controls(f).forcedEntersBox()->setChecked(true);
        Controls(f).firstTimesBox()->setEditText(QStringLiteral("10"));
        Controls(f).sourceMessageField()->setPlainText(kMessage);
        QCOMPARE(Press(Controls(f).encryptMessageButton()), QStringLiteral("Tarnwick: Encrypting completed."));
        // The action took both passwords out of the window.
        QVERIFY(Controls(f).firstPasswordField()->text().isEmpty());
        QVERIFY(Controls(f).secondPasswordField()->text().isEmpty());

        const QString folder = m_sandbox->WorkDir();
        // The tool gets the same two passwords through environment variables.
        const std::vector<std::string> env{"TARNWICK_PASSWORD=first secret", "TARNWICK_PASSWORD2=second secret"};
        const std::vector<std::string> options{"--charset", "numeric", "--times1", "10"};
        // The window's encrypted text, broken every seven characters, becomes the tool's input for
        // decrypting.
        WriteFile(folder + QStringLiteral("/in.txt"),
                  Rewrapped(Controls(f).destinationMessageField()->toPlainText()).toUtf8());
        std::vector<std::string> decrypt{"msg", "decrypt"};
        decrypt.insert(decrypt.end(), options.begin(), options.end());
        // Runs the tool in the sandbox folder with the input file's path as the last argument;
        // status 0 and the message plus one break on its output show it read the window's text.
        const auto decrypted = testing::RunProcess(TARNWICK_CLI, decrypt, QFile::encodeName(folder).toStdString(), env,
                                                   QFile::encodeName(folder + QStringLiteral("/in.txt")).toStdString());
        QCOMPARE(decrypted.status, 0);
        QCOMPARE(QString::fromUtf8(decrypted.out), kMessage + QLatin1Char('\n'));

        // Now the tool encrypts the plain message, and the window decrypts its output.
        WriteFile(folder + QStringLiteral("/in.txt"), kMessage.toUtf8());
        std::vector<std::string> encrypt{"msg", "encrypt", "--forced-enters"};
        encrypt.insert(encrypt.end(), options.begin(), options.end());
        const auto encrypted = testing::RunProcess(TARNWICK_CLI, encrypt, QFile::encodeName(folder).toStdString(), env,
                                                   QFile::encodeName(folder + QStringLiteral("/in.txt")).toStdString());
        QCOMPARE(encrypted.status, 0);
        Controls(f).sourceMessageField()->setPlainText(QString::fromUtf8(encrypted.out));
        // Clearing first ensures the compared result was written by this decrypt.
        Controls(f).destinationMessageField()->clear();
        RetypePasswords();
        QCOMPARE(Press(Controls(f).decryptMessageButton()), QStringLiteral("Tarnwick: Decrypting completed."));
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), kMessage + QLatin1Char('\n'));
    }

    void userCharsetSavedLoadedAndUsed() {
        MainWindow& f = Form();
        ShowSourcePage();
        Controls(f).pageTabs()->setCurrentIndex(2);
        Controls(f).charsetOptionsButton()->click();
        QVERIFY(Controls(f).userCharsetField()->isVisible());
        QString symbols;
        // The 94 printable ASCII symbols from '!' to '~', then four Latin-1 letters: 98 symbols,
        // too long for one displayed line.
        for (char c = '!'; c <= '~'; ++c) {
            symbols += QLatin1Char(c);
        }
        symbols += QStringLiteral("\u00e4\u00f6\u00fc\u00df");
        Controls(f).userCharsetField()->setPlainText(symbols);
        QVERIFY2(DisplayedLines(*Controls(f).userCharsetField()).size() >= 2, "the charset should wrap in its area");

        const QString saved = m_sandbox->WorkDir() + QStringLiteral("/mine");
        // Answers the next file dialog with this path.
        Dialogs::NameNextFile(saved);
        // An empty result means no box was raised.
        QCOMPARE(Press(Controls(f).saveCharsetButton()), QString());
        // Written as it stands: no line break for the wrapping, none at the end, no extension added.
        QCOMPARE(ReadFile(saved), symbols.toUtf8());
        QVERIFY(!QFileInfo::exists(saved + QStringLiteral(".ucf")));

        // Overwrites the field so the load below has to restore it.
        Controls(f).userCharsetField()->setPlainText(QStringLiteral("something else"));
        Dialogs::NameNextFile(saved);
        QCOMPARE(Press(Controls(f).loadCharsetButton()), QString());
        QCOMPARE(Controls(f).userCharsetField()->toPlainText(), symbols);

        // The loaded charset is the one the message is written in.
        Controls(f).mainOptionsButton()->click();
        // Charset item 3 selects the user charset that was just loaded.
        Controls(f).charsetGroup()->SetItemIndex(3);
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).sourceMessageField()->setPlainText(QStringLiteral("short"));
        QCOMPARE(Press(Controls(f).encryptMessageButton()), QStringLiteral("Tarnwick: Encrypting completed."));
        const QString written = QString(Controls(f).destinationMessageField()->toPlainText()).remove(QLatin1Char('\n'));
        for (const QChar c : written) {
            // Line breaks aside, every encrypted symbol must be one of the 98 loaded.
            QVERIFY2(symbols.contains(c), qPrintable(QString(c)));
        }
        Controls(f).sourceMessageField()->setPlainText(Controls(f).destinationMessageField()->toPlainText());
        RetypePasswords();
        QCOMPARE(Press(Controls(f).decryptMessageButton()), QStringLiteral("Tarnwick: Decrypting completed."));
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), QStringLiteral("short\n"));
    }

    void charsetLineBreaks() {
        MainWindow& f = Form();
        Controls(f).charsetOptionsButton()->click();
        const QString mixed = m_sandbox->WorkDir() + QStringLiteral("/mixed.ucf");
        // CR, LF and CR LF breaks, ending with byte 0xE4, which is no valid UTF-8 on its own.
        WriteFile(mixed, QByteArray("ab\rcd\nef\r\ngh\xE4"));
        Dialogs::NameNextFile(mixed);
        QCOMPARE(Press(Controls(f).loadCharsetButton()), QString());
        // An 8-bit file: its bytes are Latin-1 characters.
        QCOMPARE(Controls(f).userCharsetField()->toPlainText(), QStringLiteral("ab\ncd\nef\ngh\u00e4"));
        const QString copy = m_sandbox->WorkDir() + QStringLiteral("/copy.ucf");
        Dialogs::NameNextFile(copy);
        QCOMPARE(Press(Controls(f).saveCharsetButton()), QString());
        // Saving writes every break as CR LF and the ä as UTF-8, C3 A4.
        QCOMPARE(ReadFile(copy), QByteArray("ab\r\ncd\r\nef\r\ngh\xC3\xA4"));
    }

    void charsetFileErrors() {
        MainWindow& f = Form();
        Controls(f).charsetOptionsButton()->click();
        Controls(f).userCharsetField()->setPlainText(QStringLiteral("abc"));
        const QString missing = m_sandbox->WorkDir() + QStringLiteral("/missing.ucf");
        Dialogs::NameNextFile(missing);
        QCOMPARE(Press(Controls(f).loadCharsetButton()),
                 QStringLiteral("Tarnwick: Cannot open file \"%1\". No such file or directory").arg(missing));
        // The failed load left the field as it was.
        QCOMPARE(Controls(f).userCharsetField()->toPlainText(), QStringLiteral("abc"));

        // The folder "no folder" is never created, so the save cannot create the file.
        const QString nowhere = m_sandbox->WorkDir() + QStringLiteral("/no folder/charset.ucf");
        Dialogs::NameNextFile(nowhere);
        const QString box = Press(Controls(f).saveCharsetButton());
        QVERIFY2(box.startsWith(QStringLiteral("Tarnwick: Cannot create file \"%1\". ").arg(nowhere)) &&
                     box.size() > QStringLiteral("Tarnwick: Cannot create file \"%1\". ").arg(nowhere).size(),
                 qPrintable(box));
        // The failed save left no file behind.
        QVERIFY(!QFileInfo::exists(nowhere));

        // A cancelled dialog changes nothing.
        Dialogs::NameNextFile(std::nullopt);
        // Empty result: a cancelled dialog raises no box.
        QCOMPARE(Press(Controls(f).loadCharsetButton()), QString());
        QCOMPARE(Controls(f).userCharsetField()->toPlainText(), QStringLiteral("abc"));
    }

    void messageActionsWaitForAFileRun() {
        HookedForm& f = Form();
        const QString source = m_sandbox->WorkDir() + QStringLiteral("/report.txt");
        // 200 KiB of a single byte value, so any plain run of it is easy to spot in the container.
        const QByteArray plain(200 * 1024, 'p');
        WriteFile(source, plain);
        // Method group item 3 is asserted as the window's starting choice before the run.
        QCOMPARE(f.methodGroup->ItemIndex(), 3);
        // The file password has its own field, apart from the two message passwords.
        f.passwordField->setText(QStringLiteral("Secret pass"));
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).sourceMessageField()->setPlainText(QStringLiteral("message"));
        Controls(f).destinationMessageField()->setPlainText(QStringLiteral("kept"));
        bool clicked = false;
        // The hook fires in the run's first event pump, so both message buttons are clicked while
        // the window is busy.
        f.duringRun = [&] {
            clicked = true;
            Controls(f).encryptMessageButton()->click();
            Controls(f).decryptMessageButton()->click();
        };
        Dialogs::NameNextFile(source);
        f.encodeButton->click();
        QVERIFY(clicked);
        // No box at all, not even a refusal, and the destination stays "kept": the message buttons
        // did nothing during the run.
        QCOMPARE(Describe(TakeBoxes()), QString());
        QCOMPARE(Controls(f).destinationMessageField()->toPlainText(), QStringLiteral("kept"));

        // The run kept its engine session to the end: no chunk went out in the clear, and it decodes.
        const QString container = m_sandbox->WorkDir() + QStringLiteral("/report.mox");
        // A run of 64 plain bytes would show a chunk written unencrypted.
        QVERIFY(!ReadFile(container).contains(QByteArray(64, 'p')));
        // Removing the source means the bytes compared below can only come from the decode.
        QVERIFY(QFile::remove(source));
        // The file password is set again before decoding.
        f.passwordField->setText(QStringLiteral("Secret pass"));
        Dialogs::NameNextFile(container);
        f.decodeButton->click();
        QCOMPARE(Describe(TakeBoxes()), QString());
        QCOMPARE(ReadFile(source), plain);
    }

    void refusedUserCharset() {
        MainWindow& f = Form();
        SetPasswords(QStringLiteral("first secret"), QStringLiteral("second secret"));
        Controls(f).sourceMessageField()->setPlainText(QStringLiteral("text"));
        Controls(f).charsetGroup()->SetItemIndex(3);
        // U+20AC lies above 255, beyond 8 bits.
        Controls(f).userCharsetField()->setPlainText(QStringLiteral("ab\u20ac"));
        QCOMPARE(Press(Controls(f).encryptMessageButton()),
                 QStringLiteral("Information: User charset must be made of 8-bit characters only!"));
        // Three z's across two lines form one distinct symbol; the line break does not count as a
        // symbol.
        Controls(f).userCharsetField()->setPlainText(QStringLiteral("zz\nz"));
        // The refused encrypt took the passwords, so they are typed again.
        RetypePasswords();
        QCOMPARE(Press(Controls(f).encryptMessageButton()),
                 QStringLiteral("Information: User charset must hold at least 2 different characters!"));
    }
};

// QTEST_MAIN builds the application and runs each private slot as a test, calling init before it
// and cleanup after it.
QTEST_MAIN(MessagingTest)
#include "MessagingTest.moc"
