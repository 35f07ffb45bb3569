// The messaging page's actions on plain values, without the window: the real engine behind them,
// real files for the charset.

#include "ui/MessageActions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Readable failures.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tarnwick {
namespace {

using Kind = MessageBox::Kind;

// Builds a request with only the passwords and source lines set; each password's character count
// is taken as its byte length, which matches because every password used here is ASCII. Charset,
// user charset and forced enters keep their defaults unless the caller sets them.
MessageRequest Request(const char* password1, const char* password2, QStringList source) {
    MessageRequest request;
    request.settings.password1 = SecretBytes(std::string_view(password1));
    request.settings.password2 = SecretBytes(std::string_view(password2));
    request.settings.password1Chars = static_cast<int>(std::string_view(password1).size());
    request.settings.password2Chars = static_cast<int>(std::string_view(password2).size());
    request.sourceLines = std::move(source);
    return request;
}

// What the page shows of a reply: each box as "kind: text", the destination (if written) first.
QStringList Shown(const MessageReply& reply) {
    QStringList shown;
    // A reply without a destination adds no entry, so an expected list with no "destination:" line
    // also asserts that nothing was written.
    if (reply.destination) {
        shown << QStringLiteral("destination: ") + *reply.destination;
    }
    for (const MessageBox& box : reply.boxes) {
        // Any kind other than Message or Information is printed as "warning".
        const char* kind = box.kind == Kind::Message       ? "message"
                           : box.kind == Kind::Information ? "information"
                                                           : "warning";
        shown << QString::fromLatin1(kind) + QStringLiteral(": ") + box.text;
    }
    return shown;
}

// A refused action writes nothing and says why in an information box; both actions check alike.
TEST(MessageActionsTest, RefusalsWriteNothing) {
    // One row per refusal: the inputs that trigger it and the exact text of the single information
    // box expected.
    struct Case {
        const char* what;
        const char* password1;
        const char* password2;
        QStringList source;
        int charsetIndex;
        QStringList userCharset;
        QString box;
    };
    const QStringList text{QStringLiteral("hello")};
    // Every row keeps all other inputs acceptable (distinct passwords of at least four characters,
    // a one-line source) so only the rule under test can fire. U+0101 is code point 257, beyond 8
    // bits, and "aa" with "a" together hold one distinct symbol.
    const Case cases[] = {
        {"same passwords", "same pass", "same pass", text, 0, {}, QStringLiteral("Passwords must be different!")},
        {"short password",
         "abc",
         "long enough",
         text,
         0,
         {},
         QStringLiteral("Passwords size must be 4 characters minimum!")},
        {"no source", "first pass", "second pass", {}, 0, {}, QStringLiteral("No source!")},
        {"charset beyond 8 bits",
         "first pass",
         "second pass",
         text,
         3,
         {QStringLiteral("ab\u0101")},
         QStringLiteral("User charset must be made of 8-bit characters only!")},
        {"charset of one symbol",
         "first pass",
         "second pass",
         text,
         3,
         {QStringLiteral("aa"), QStringLiteral("a")},
         QStringLiteral("User charset must hold at least 2 different characters!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each action gets a request built anew from the row, because the call consumes its
        // request by move.
        for (auto action : {EncryptMessageText, DecryptMessageText}) {
            MessageRequest request = Request(c.password1, c.password2, c.source);
            request.settings.charsetIndex = c.charsetIndex;
            request.userCharsetLines = c.userCharset;
            // Comparing the whole list proves there is exactly one box and no destination line.
            EXPECT_EQ(Shown(action(std::move(request))), QStringList{QStringLiteral("information: ") + c.box});
        }
    }
}

// Text in any script goes through the engine and back, an empty line too; the encrypted text is made
// of the user's charset only, and each destination line is followed by a line break.
TEST(MessageActionsTest, MessageComesBackThroughTheUserCharset) {
    // The middle line is empty and the last holds a character beyond the basic plane, stored as a
    // surrogate pair; both must survive the round trip.
    const QStringList message{QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln"), QString(),
                              QStringLiteral("\u65e5\u672c\u8a9e \U0001F511")};
    MessageRequest request = Request("first pass", "second pass", message);
    // Forced enters keep the lines apart; without them the lines are joined.
    request.settings.forcedEnters = true;
    request.settings.charsetIndex = 3;
    // The user charset is given on two lines here and on one line for decrypting below; the same
    // three symbols must work both ways, so the split between lines does not change the charset.
    request.userCharsetLines = {QStringLiteral("x\u00e9"), QStringLiteral("z")};
    const MessageReply encrypted = EncryptMessageText(std::move(request));
    ASSERT_TRUE(encrypted.destination);
    EXPECT_EQ(encrypted.boxes, (std::vector<MessageBox>{{Kind::Message, QStringLiteral("Encrypting completed.")}}));
    const QString& text = *encrypted.destination;
    ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
    for (const QChar c : text) {
        // Line breaks are the only characters allowed besides the three charset symbols; on
        // failure the stray character's code is printed.
        EXPECT_TRUE(c == u'x' || c == u'\u00e9' || c == u'z' || c == u'\n') << static_cast<int>(c.unicode());
    }

    // Splitting on '\n' leaves an empty last piece after the final break, which removeLast drops
    // so the source holds only encrypted lines.
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeLast();
    MessageRequest back = Request("first pass", "second pass", lines);
    back.settings.charsetIndex = 3;
    back.userCharsetLines = {QStringLiteral("x\u00e9z")};
    // Decrypted lines come back joined, each followed by '\n', the empty middle line included.
    EXPECT_EQ(
        Shown(DecryptMessageText(std::move(back))),
        (QStringList{QStringLiteral("destination: Gr\u00fc\u00dfe aus K\u00f6ln\n\n\u65e5\u672c\u8a9e \U0001F511\n"),
                     QStringLiteral("message: Decrypting completed.")}));
}

// Plain text given to decrypt yields a warning followed by the usual completion message, and no
// destination entry, so nothing is written.
TEST(MessageActionsTest, ForeignTextIsNoEngineText) {
    EXPECT_EQ(Shown(DecryptMessageText(
                  Request("first pass", "second pass", {QStringLiteral("Hello, this is no encrypted text.")}))),
              (QStringList{QStringLiteral("warning: Not a VTR+ encryption!"),
                           QStringLiteral("message: Decrypting completed.")}));
}

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT here returns only from this helper; gtest still records the failure for the
// calling test.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(MessageActionsTest, CharsetFileIsReadAsTheAreaShowsIt) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString text;
    };
    // Any kind of line break becomes '\n'; a CR before CR LF gives two breaks, so "a\r\r\nb" reads
    // as "a\n\nb". Valid UTF-8 is decoded as UTF-8, anything else as Latin-1, so a lone byte 0xE9
    // reads as U+00E9.
    const Case cases[] = {
        {"CR LF", QByteArray("ab\r\ncd\r\n"), QStringLiteral("ab\ncd\n")},
        {"lone CR and LF", QByteArray("ab\rcd\nef"), QStringLiteral("ab\ncd\nef")},
        {"CR before CR LF", QByteArray("a\r\r\nb"), QStringLiteral("a\n\nb")},
        {"UTF-8", QByteArray("\xc3\xa9t\xc3\xa9"), QStringLiteral("\u00e9t\u00e9")},
        {"8-bit", QByteArray("\xe9t\xe9"), QStringLiteral("\u00e9t\u00e9")},
        {"empty", QByteArray(), QString()},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The same path serves every case; Write truncates, so each case reads only its own bytes.
    const QString path = dir.filePath(QStringLiteral("set.ucf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(path, c.bytes);
        const LoadedCharset loaded = LoadCharsetFile(path);
        EXPECT_EQ(loaded.text, c.text);
        EXPECT_TRUE(loaded.error.isEmpty()) << loaded.error.toStdString();
    }
    const QString missing = dir.filePath(QStringLiteral("missing.ucf"));
    const LoadedCharset refused = LoadCharsetFile(missing);
    EXPECT_TRUE(refused.text.isEmpty());
    // A missing file gives empty text and an error naming the quoted path followed by the system's
    // reason.
    EXPECT_EQ(refused.error, QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing));
}

TEST(MessageActionsTest, CharsetFileIsWrittenWithCrLf) {
    struct Case {
        const char* what;
        QString text;
        QByteArray bytes;
    };
    // Each '\n' becomes CR LF, text is written as UTF-8 (U+00E9 as two bytes), a trailing break is
    // kept and empty text gives an empty file.
    const Case cases[] = {
        {"lines", QStringLiteral("ab\ncd"), QByteArray("ab\r\ncd")},
        {"last line break kept", QStringLiteral("\u00e9\n"), QByteArray("\xc3\xa9\r\n")},
        {"empty", QString(), QByteArray()},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("set.ucf"));
    // Each save must leave none of this longer content behind, showing that saving truncates the
    // file.
    Write(path, QByteArray("an older, longer charset file\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SaveCharsetFile(path, c.text), QString());
        EXPECT_EQ(Read(path), c.bytes);
    }

    // A folder that does not exist: the reason follows the name, and no file is left behind.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/set.ucf"));
    // Only the prefix is fixed; the reason after it comes from the system, so the check just
    // requires some text beyond the prefix.
    const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(nowhere);
    const QString error = SaveCharsetFile(nowhere, QStringLiteral("ab"));
    EXPECT_TRUE(error.startsWith(prefix) && error.size() > prefix.size()) << error.toStdString();
    // The temporary folder still holds only set.ucf, so the failed save created neither the file
    // nor any of its folders.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("set.ucf")});
}

} // namespace
} // namespace tarnwick
