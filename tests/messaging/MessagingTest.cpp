/*
 * These tests drive EncryptMessage and DecryptMessage through a page double against the real
 * engine and look only at what the page records: boxes, writes and destination lines. Encrypt runs
 * a full encryption and checks its single completion box. Decrypt copies that page's settings and
 * charset onto a fresh page for a later DecryptMessage call. TearDown asks the engine itself how
 * many sessions are open, so every test, including the one that fills the session stack, must
 * leave none behind. The last test checks the pure text helpers for line splitting, result bytes,
 * charset files and charset codes.
 */
#include "MessagePageDouble.h"

#include "messaging/Messaging.h"
#include "vtrplus/VTRplus.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tarnwick;
using tarnwick::testing::Box;
using tarnwick::testing::OpenEngineSessions;
using tarnwick::testing::PageDouble;
using tarnwick::testing::RecordedBox;

namespace {

const RecordedBox kEncrypted{Box::Plain, "Encrypting completed."};
const RecordedBox kDecrypted{Box::Plain, "Decrypting completed."};
const RecordedBox kForeign{Box::Warning, "Not a VTR+ encryption!"};

// Both ends are included: 'a' to 'z' gives 26 letters.
std::string Letters(char from, char to) {
    std::string s;
    for (char c = from; c <= to; ++c) {
        s.push_back(c);
    }
    return s;
}

// The symbols of a text shown on the page (UTF-8), each as a code point.
std::vector<char32_t> Symbols(const std::string& utf8) {
    // Decodes only one- and two-byte UTF-8. It assumes every lead byte of 0x80 or above is
    // followed by one more byte.
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
        } else {
            // Only Latin-1 symbols are expected: two bytes each.
            out.push_back(static_cast<char32_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            i += 2;
        }
    }
    return out;
}

// Joins with no separator, which turns the destination lines into one text without line breaks.
std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l;
    }
    return s;
}

// Every test leaves the engine without an open session: counted by the engine, not by us.
class Messaging : public ::testing::Test {
protected:
    // The engine counts the sessions itself, so a session left open by any action fails here even
    // if the test's own checks passed.
    void TearDown() override { EXPECT_EQ(OpenEngineSessions(), 0) << "an action left an engine session open"; }

    // Encrypts lines and returns the page that shows the result.
    static PageDouble Encrypt(const std::vector<std::string>& lines, int charsetIndex = 0, bool forcedEnters = false,
                              const std::vector<std::string>& charset = {}) {
        // A fresh page keeps the constructor's two passwords and character counts, so every
        // encryption made here passes the password checks.
        PageDouble page;
        page.source = lines;
        page.charset = charset;
        page.settings.charsetIndex = charsetIndex;
        page.settings.forcedEnters = forcedEnters;
        EXPECT_EQ(EncryptMessage(page), MessageOutcome::Completed);
        // Exactly one plain box is expected: any warning or extra message fails the helper.
        EXPECT_EQ(page.boxes, std::vector<RecordedBox>{kEncrypted});
        return page;
    }

    // Decrypts what an encryption page shows, with the same options.
    static PageDouble Decrypt(const PageDouble& encrypted, std::vector<std::string> text) {
        // Builds the page only and does not run DecryptMessage, so callers can still change
        // settings or the source before decrypting.
        PageDouble page;
        page.settings = encrypted.settings;
        page.charset = encrypted.charset;
        page.source = std::move(text);
        return page;
    }
};

TEST_F(Messaging, ChecksComeInTheirOrderAndStopTheAction) {
    struct Case {
        const char* name;
        std::string password1;
        std::string password2;
        int chars1;
        int chars2;
        std::vector<std::string> source;
        int charsetIndex;
        std::vector<std::string> charset;
        std::string expected;
    };
    const std::vector<std::string> text{"hello"};
    const std::string different = "Passwords must be different!";
    const std::string size = "Passwords size must be 4 characters minimum!";
    // The order of the checks shows in the cases. Equal passwords are reported before short ones.
    // Short passwords are reported before a missing source. The length check uses the character
    // counts, not byte lengths, as the six-byte password counted as three shows. The charset is
    // checked only for index 3.
    const std::vector<Case> cases{
        {"equal and short", "ab", "ab", 2, 2, {}, 0, {}, different},
        {"both empty", "", "", 0, 0, text, 0, {}, different},
        {"equal, long", "same password", "same password", 13, 13, text, 0, {}, different},
        {"first short", "abc", "abcd", 3, 4, {}, 0, {}, size},
        {"second short", "abcd", "abc", 4, 3, text, 0, {}, size},
        {"three characters in six bytes", "\xC3\xA4\xC3\xB6\xC3\xBC", "abcd", 3, 4, text, 0, {}, size},
        {"no lines", "abcd", "abce", 4, 4, {}, 0, {}, "No source!"},
        {"charset beyond 8 bits",
         "abcd",
         "abce",
         4,
         4,
         text,
         3,
         {"ab\xE2\x82\xAC"},
         "User charset must be made of 8-bit characters only!"},
        {"charset of one symbol",
         "abcd",
         "abce",
         4,
         4,
         text,
         3,
         {"aa", "a"},
         "User charset must hold at least 2 different characters!"},
        {"empty charset", "abcd", "abce", 4, 4, text, 3, {}, "User charset must hold at least 2 different characters!"},
        {"charset with a tab",
         "abcd",
         "abce",
         4,
         4,
         text,
         3,
         {"ab\tc"},
         "User charset must not hold control characters!"},
        {"charset with ESC",
         "abcd",
         "abce",
         4,
         4,
         text,
         3,
         {"abc", "\x1B"},
         "User charset must not hold control characters!"},
        {"charset with DEL",
         "abcd",
         "abce",
         4,
         4,
         text,
         3,
         {"ab\x7F"},
         "User charset must not hold control characters!"},
    };
    for (const Case& c : cases) {
        // Encryption and decryption apply the same checks, and a refusal writes nothing.
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (encrypt ? " (encrypt)" : " (decrypt)"));
            PageDouble page;
            page.settings.password1 = c.password1;
            page.settings.password2 = c.password2;
            page.settings.password1Chars = c.chars1;
            page.settings.password2Chars = c.chars2;
            page.settings.charsetIndex = c.charsetIndex;
            page.source = c.source;
            page.charset = c.charset;
            EXPECT_EQ(encrypt ? EncryptMessage(page) : DecryptMessage(page), MessageOutcome::Refused);
            EXPECT_EQ(page.boxes, std::vector<RecordedBox>({{Box::Information, c.expected}}));
            EXPECT_EQ(page.writes, 0);
        }
    }
}

TEST_F(Messaging, EveryCharsetRoundTripsAndWritesOnlyItsSymbols) {
    const std::string english = Letters('a', 'z') + Letters('A', 'Z');
    const std::string digits = Letters('0', '9');
    // A user charset of 8-bit symbols given over two lines, with a repeated symbol.
    const std::vector<std::string> userLines{"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "@#\xC3\xA4"};
    const std::vector<char32_t> userSymbols{0xE4, 0xF6, 0xFC, 0xDF, '@', '#'};
    struct Charset {
        int index;
        std::vector<std::string> lines;
        std::set<char32_t> symbols;
    };
    const std::vector<Charset> charsets{
        {0, {}, std::set<char32_t>(english.begin(), english.end())},
        {1, {}, std::set<char32_t>(digits.begin(), digits.end())},
        {2,
         {},
         [&] {
             const std::string both = english + digits;
             return std::set<char32_t>(both.begin(), both.end());
         }()},
        {3, userLines, std::set<char32_t>(userSymbols.begin(), userSymbols.end())},
    };
    // Repeats a text with multi-byte UTF-8 sequences of several lengths until it has at least 300
    // bytes, so the message holds bytes no charset can show directly.
    std::string long_;
    while (long_.size() < 300) {
        long_ += "Gr\xC3\xBC\xC3\x9F"
                 "e aus K\xC3\xB6ln, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, \xF0\x9F\x94\x91; ";
    }
    // An empty message, one ASCII byte, one two-byte symbol and the long text.
    const std::vector<std::vector<std::string>> messages{{""}, {"x"}, {"\xC3\xA9"}, {long_}};
    for (const Charset& charset : charsets) {
        for (const auto& message : messages) {
            SCOPED_TRACE("charset " + std::to_string(charset.index) + ", " + std::to_string(message[0].size()) +
                         " bytes");
            const PageDouble encrypted = Encrypt(message, charset.index, false, charset.lines);
            // Even the empty message produces at least one destination line.
            ASSERT_FALSE(encrypted.destination.empty());
            for (const auto& line : encrypted.destination) {
                // Destination lines are UTF-8 page text, so for the user charset each symbol
                // beyond ASCII takes two bytes and must be decoded before the set is looked up.
                for (const char32_t symbol : Symbols(line)) {
                    EXPECT_TRUE(charset.symbols.count(symbol)) << "symbol " << static_cast<uint32_t>(symbol);
                }
            }
            PageDouble page = Decrypt(encrypted, encrypted.destination);
            EXPECT_EQ(DecryptMessage(page), MessageOutcome::Completed);
            EXPECT_EQ(page.boxes, std::vector<RecordedBox>{kDecrypted});
            // A message of 0 bytes comes back as an empty destination.
            EXPECT_EQ(page.destination, message[0].empty() ? std::vector<std::string>{} : message);
        }
    }
}

TEST_F(Messaging, ForcedEntersKeepTheLinesOtherwiseTheyRunTogether) {
    const std::vector<std::string> lines{"first line", "", "third line"};
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced enters" : "no forced enters");
        const PageDouble encrypted = Encrypt(lines, 2, forced);
        PageDouble page = Decrypt(encrypted, encrypted.destination);
        // Decrypting ignores the option: the byte 0 separators alone make the lines.
        page.settings.forcedEnters = !forced;
        EXPECT_EQ(DecryptMessage(page), MessageOutcome::Completed);
        // Without forced enters the empty line disappears and the other two join: "first line" and
        // "third line" become "first linethird line".
        EXPECT_EQ(page.destination, forced ? lines : std::vector<std::string>{"first linethird line"});
    }
}

TEST_F(Messaging, LineBreaksInsertedIntoTheTextAreIgnored) {
    const std::vector<std::string> message{"Meet me at noon."};
    const PageDouble encrypted = Encrypt(message, 0);
    const std::string text = Joined(encrypted.destination);
    // More than ten characters make sure each of the three cuts of 1, 6 and the rest holds text.
    ASSERT_GT(text.size(), 10u);
    // The text cut at uneven places, with empty lines in between, as a mail program might pass it on.
    std::vector<std::string> cut{text.substr(0, 1), "", text.substr(1, 6), text.substr(7), ""};
    PageDouble page = Decrypt(encrypted, cut);
    EXPECT_EQ(DecryptMessage(page), MessageOutcome::Completed);
    EXPECT_EQ(page.destination, message);
}

TEST_F(Messaging, ForeignTextWarnsThenCompletesAndLeavesTheDestination) {
    const PageDouble encrypted = Encrypt({"a message"}, 0);
    const std::string text = Joined(encrypted.destination);
    std::string changed = text;
    // The middle character is always replaced by a different letter, 'b' for 'a' and 'a' for
    // anything else; charset 0 holds only ASCII letters, so one byte is one symbol.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        int charsetIndex;
        std::vector<std::string> source;
    };
    const std::vector<Case> cases{
        {"a symbol outside the charset", 0, {"hello world"}},
        {"one symbol changed", 0, {changed}},
        {"one symbol short", 0, {text.substr(1)}},
        {"read under another charset", 1, {text}},
        {"a character beyond 8 bits", 0, {text.substr(0, 4) + "\xE2\x82\xAC" + text.substr(5)}},
        {"one empty line", 0, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageDouble page = Decrypt(encrypted, c.source);
        // Set after Decrypt, because Decrypt copies the encryption's index 0.
        page.settings.charsetIndex = c.charsetIndex;
        EXPECT_EQ(DecryptMessage(page), MessageOutcome::NotEngineText);
        // Foreign text still ends with the completion box after the warning, yet nothing is
        // written and the destination keeps its initial line.
        EXPECT_EQ(page.boxes, std::vector<RecordedBox>({kForeign, kDecrypted}));
        EXPECT_EQ(page.writes, 0);
        EXPECT_EQ(page.destination, std::vector<std::string>{"untouched"});
    }
}

TEST_F(Messaging, EachPasswordAndCountMatters) {
    const std::vector<std::string> message{"The quick brown fox"};
    const PageDouble encrypted = Encrypt(message, 2);
    struct Case {
        const char* name;
        std::string password1;
        std::string password2;
        int times1;
        int times2;
    };
    // Each case sets both passwords and both counts. The first swaps the passwords the page double
    // starts with, and the second adds one character to the first.
    const std::vector<Case> cases{
        {"passwords swapped", "second secret", "first secret", 3, 4},
        {"first password wrong", "first secret!", "second secret", 3, 4},
        {"counts swapped", "first secret", "second secret", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageDouble page = Decrypt(encrypted, encrypted.destination);
        page.settings.password1 = c.password1;
        page.settings.password2 = c.password2;
        page.settings.times1 = c.times1;
        page.settings.times2 = c.times2;
        // The engine cannot tell a wrong password: the text decrypts, to something else.
        EXPECT_EQ(DecryptMessage(page), MessageOutcome::Completed);
        EXPECT_NE(page.destination, message);
    }
}

TEST_F(Messaging, RefusedSessionsEndWhatTheActionStarted) {
    // Fill the engine's session stack with sessions of someone else, until it refuses one more.
    static const uint8_t filler[] = {'f', 'i', 'l', 'l'};
    int held = 0;
    // Keeps starting sessions until the engine refuses one; the count is how many this test must
    // end again.
    while (VTR_StartSession(filler, sizeof(filler) - 1, sizeof(filler)) != -1) {
        ++held;
        // Without this bound, an engine that never refused would keep the loop running forever.
        ASSERT_LT(held, 4096) << "the engine never refuses a session";
    }
    ASSERT_GT(held, 0);

    PageDouble first;
    first.source = {"text"};
    // With the stack full, encryption is refused at its first session and writes nothing.
    EXPECT_EQ(EncryptMessage(first), MessageOutcome::Refused);
    EXPECT_EQ(first.boxes, std::vector<RecordedBox>({{Box::Plain, "Can't create first session."}}));
    EXPECT_EQ(first.writes, 0);

    // Room for one: the first session starts, the second is refused, and only the first is ended.
    ASSERT_EQ(VTR_EndLastSession(), held - 1);
    PageDouble second;
    second.source = {"text"};
    // Decryption takes the free slot for its first session, is refused its second, and ends the
    // first, which brings the count back to held - 1.
    EXPECT_EQ(DecryptMessage(second), MessageOutcome::Refused);
    EXPECT_EQ(second.boxes, std::vector<RecordedBox>({{Box::Plain, "Can't create second session."}}));
    EXPECT_EQ(second.writes, 0);
    EXPECT_EQ(OpenEngineSessions(), held - 1);

    // Ends all remaining sessions, fillers included, until the engine reports none left, so
    // TearDown finds zero.
    while (VTR_EndLastSession() > 0) {
    }
}

TEST(MessagingText, LinesResultsAndCharsetFiles) {
    // No input gives no lines, and a lone break gives one empty line. CRLF, CR and LF each end a
    // line. A final break adds no line of its own, but "a\n\n" still ends an empty second line.
    EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
    EXPECT_EQ(SplitLines("\n"), std::vector<std::string>{""});
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\n"), (std::vector<std::string>{"a", ""}));

    const uint8_t bytes[] = {'a', 0, 0, 'b', 'c', 0};
    // ResultLines reads only the first n bytes and treats byte 0 as a separator. With n = 3, the
    // bytes 'a', 0, 0 give "a" and an empty line. With n = 6, the final 0 adds no line after "bc".
    EXPECT_EQ(ResultLines(bytes, 0), std::vector<std::string>{});
    EXPECT_EQ(ResultLines(bytes, 1), std::vector<std::string>{"a"});
    EXPECT_EQ(ResultLines(bytes, 3), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(ResultLines(bytes, 6), (std::vector<std::string>{"a", "", "bc"}));

    // UTF-8 stays as it is; anything else is 8-bit text.
    EXPECT_EQ(CharsetFileText("ab\xC3\xA4"), "ab\xC3\xA4");
    // Text that is not valid UTF-8 is read byte by byte as 8-bit symbols: 0xE4 becomes 0xC3 0xA4.
    EXPECT_EQ(CharsetFileText("ab\xE4\xDF"), "ab\xC3\xA4\xC3\x9F");
    // A lone 0xC3 is not complete UTF-8, so it is also taken as an 8-bit symbol and becomes two
    // bytes.
    EXPECT_EQ(CharsetFileText("\xC3"), "\xC3\x83");

    // The page's charset indexes 0 to 3 map to the engine codes shown, and any index outside that
    // range gives 256.
    EXPECT_EQ(CharsetCode(0), 3);
    EXPECT_EQ(CharsetCode(1), 4);
    EXPECT_EQ(CharsetCode(2), 7);
    EXPECT_EQ(CharsetCode(3), 0);
    EXPECT_EQ(CharsetCode(-1), 256);
    EXPECT_EQ(CharsetCode(4), 256);
}

} // namespace
