/*
 * Encrypts and decrypts page text with the VTR+ engine under two passwords, turning UTF-8 page
 * lines into engine buffers and back. Both actions read the settings and source lines from a
 * MessagePage; EngineState then runs the shared checks in PassChecks, starts one session per
 * password and loads the charset. Encryption applies the first session and then the second and
 * writes the buffer as charset text; decryption reads that text back into a buffer and undoes the
 * sessions in reverse order. The engine's sessions and charset are shared state, so EngineState
 * closes the charset and ends sessions however an action leaves, and working buffers are wiped
 * with OPENSSL_cleanse.
 */
#include "messaging/Messaging.h"

#include "vtrplus/VTRplus.h"

#include <algorithm>
#include <array>
#include <limits>
#include <openssl/crypto.h>
#include <optional>

namespace tarnwick {
namespace {

constexpr int kMinPasswordChars = 4;
// The charset index that selects the user charset; CharsetCode maps it to kUserDefinedCode, for
// which Open generates code 0 and then adds the user's symbols.
constexpr int kUserDefinedIndex = 3;
constexpr int32_t kUserDefinedCode = 0;
constexpr uint32_t kReplacement = 0xFFFD;

// Decodes UTF-8 into code points; a byte that starts no valid sequence counts as one U+FFFD and clears
// *valid.
std::vector<uint32_t> CodePoints(std::string_view text, bool* valid = nullptr) {
    std::vector<uint32_t> points;
    points.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t point = 0;
        uint32_t minimum = 0;
        // ASCII bytes stand for themselves and need no further check.
        if (lead < 0x80) {
            points.push_back(lead);
            ++i;
            continue;
        }
        // The lead byte's high bits give the sequence length and its payload bits; minimum is the
        // smallest point that length may encode, so overlong forms fail below.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1Fu;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0Fu;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07u;
            minimum = 0x10000;
        }
        // A continuation byte or a byte from 0xF8 up as lead leaves length at 0, and a sequence
        // cut off by the end of the text also fails.
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                good = false;
            } else {
                point = (point << 6) | (next & 0x3Fu);
            }
        }
        // Refuses overlong forms, points past U+10FFFF and UTF-16 surrogates: C0 80 decodes to 0,
        // below 0x80, and ED A0 80 decodes to 0xD800.
        if (good && (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))) {
            good = false;
        }
        if (good) {
            points.push_back(point);
            i += length;
        } else {
            points.push_back(kReplacement);
            if (valid != nullptr) {
                *valid = false;
            }
            // Only the bad lead byte is consumed, so the following bytes are decoded afresh: E2 41
            // gives U+FFFD and then 'A'.
            ++i;
        }
    }
    return points;
}

bool ValidUtf8(std::string_view text) {
    bool valid = true;
    (void)CodePoints(text, &valid);
    return valid;
}

void AppendLatin1AsUtf8(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        // For 0xE9: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, giving C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Page text (UTF-8) as 8-bit symbols; nullopt when a character is not one 8-bit symbol.
std::optional<std::string> Latin1Symbols(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (const uint32_t point : CodePoints(text)) {
        // U+FFFD from invalid UTF-8 is also above 0xFF, so invalid text yields nullopt as well.
        if (point > 0xFF) {
            return std::nullopt;
        }
        symbols.push_back(static_cast<char>(point));
    }
    return symbols;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
    }
    return text;
}

const uint8_t* Bytes(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Engine calls take the last index and the count; an empty string gives -1.
int32_t High(std::size_t count) {
    return static_cast<int32_t>(count) - 1;
}

void Wipe(std::string& s) {
    OPENSSL_cleanse(s.data(), s.size());
}

void Wipe(std::vector<uint8_t>& bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The three checks both actions begin with, in their order; then the user charset's own check, so that a
// charset the engine could not write with is refused before any engine call. The user charset's symbols
// are left in charset.
bool PassChecks(MessagePage& page, const MessageSettings& settings, const std::vector<std::string>& lines,
                std::string& charset) {
    // The order of the checks decides which single message the page shows when several fail.
    if (settings.password1 == settings.password2) {
        page.ShowInformation("Passwords must be different!");
        return false;
    }
    // The counts come from the settings' password1Chars and password2Chars fields, not from the
    // string sizes.
    if (settings.password1Chars < kMinPasswordChars || settings.password2Chars < kMinPasswordChars) {
        page.ShowInformation("Passwords size must be 4 characters minimum!");
        return false;
    }
    if (lines.empty()) {
        page.ShowInformation("No source!");
        return false;
    }
    // Generated charsets need no further check and leave charset empty.
    if (settings.charsetIndex != kUserDefinedIndex) {
        return true;
    }
    const auto symbols = Latin1Symbols(Joined(page.UserCharsetLines()));
    if (!symbols) {
        page.ShowInformation("User charset must be made of 8-bit characters only!");
        return false;
    }
    // Text written with a control character holds invisible bytes that mail and chat strip on the way.
    const auto isControl = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    };
    if (std::any_of(symbols->begin(), symbols->end(), isControl)) {
        page.ShowInformation("User charset must not hold control characters!");
        return false;
    }
    std::array<bool, 256> seen{};
    int distinct = 0;
    for (const char c : *symbols) {
        const auto b = static_cast<unsigned char>(c);
        if (!seen[b]) {
            seen[b] = true;
            ++distinct;
        }
    }
    // Duplicates are counted once, so "aaaa" holds 1 distinct character and is refused.
    if (distinct < 2) {
        page.ShowInformation("User charset must hold at least 2 different characters!");
        return false;
    }
    charset = *symbols;
    return true;
}

// Both sessions and the charset of one action. Whatever way the action ends, the charset is closed and every
// session ended.
class EngineState {
public:
    EngineState() = default;
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
    ~EngineState() { Close(); }

    // The start of both actions: the checks of the settings and the lines, then both sessions and the
    // charset. False (with the page told why) when a check or a session refuses.
    bool Begin(MessagePage& page, MessageSettings& settings, const std::vector<std::string>& lines) {
        std::string userCharset;
        return PassChecks(page, settings, lines, userCharset) && Open(page, settings, userCharset);
    }

    // m_open makes Close do its work once; an explicit Close followed by the destructor's call
    // ends nothing twice.
    void Close() {
        if (!m_open) {
            return;
        }
        m_open = false;
        VTR_CloseCharset();
        // Keeps ending sessions until VTR_EndLastSession returns zero or less.
        while (VTR_EndLastSession() > 0) {
        }
    }

    [[nodiscard]] int32_t First() const { return m_s1; }
    [[nodiscard]] int32_t Second() const { return m_s2; }

private:
    bool Open(MessagePage& page, MessageSettings& settings, const std::string& userCharset) {
        m_s1 = VTR_StartSession(Bytes(settings.password1), High(settings.password1.size()),
                                static_cast<int32_t>(settings.password1.size()));
        if (m_s1 == -1) {
            page.ShowMessage("Can't create first session.");
            return false;
        }
        m_s2 = VTR_StartSession(Bytes(settings.password2), High(settings.password2.size()),
                                static_cast<int32_t>(settings.password2.size()));
        if (m_s2 == -1) {
            // Only the first session is ours to end; sessions below it belong to someone else.
            VTR_EndLastSession();
            m_s1 = -1;
            page.ShowMessage("Can't create second session.");
            return false;
        }
        // m_open is set only once both sessions exist, so after an early failure Close does
        // nothing and the first session is ended by hand above.
        m_open = true;
        const int32_t code = CharsetCode(settings.charsetIndex);
        VTR_GenerateCharset(code);
        if (code == kUserDefinedCode) {
            VTR_AddCharset(Bytes(userCharset), High(userCharset.size()), static_cast<int32_t>(userCharset.size()));
        }
        return true;
    }

    int32_t m_s1 = -1;
    int32_t m_s2 = -1;
    bool m_open = false;
};

} // namespace

// Index 0 gives 3, 1 gives 4, 2 gives 7, 3 gives the user-defined code, and any other index gives
// 256.
int32_t CharsetCode(int charsetIndex) {
    switch (charsetIndex) {
    case 0:
        return 3;
    case 1:
        return 4;
    case 2:
        return 7;
    case kUserDefinedIndex:
        return kUserDefinedCode;
    default:
        return 256;
    }
}

// CR, LF and CRLF each end a line: "a\r\nb" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and
// "a\n" gives only {"a"}, since a last empty line is dropped.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

// Bytes that are not valid UTF-8 are read as Latin-1 and re-encoded, so a lone E9 becomes C3 A9.
std::string CharsetFileText(std::string_view bytes) {
    if (ValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        AppendLatin1AsUtf8(text, static_cast<unsigned char>(c));
    }
    return text;
}

// Each NUL ends a line: "ab\0\0c" gives {"ab", "", "c"}, and a trailing NUL adds no empty last
// line.
std::vector<std::string> ResultLines(const uint8_t* bytes, std::size_t count) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0) {
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(bytes[i]));
        }
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

MessageOutcome EncryptMessage(MessagePage& page) {
    MessageSettings settings = page.ReadMessageSettings();
    const std::vector<std::string> lines = page.SourceLines();
    EngineState engine;
    if (!engine.Begin(page, settings, lines)) {
        return MessageOutcome::Refused;
    }

    std::vector<uint8_t> buffer;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With forced enters a NUL separates the lines, which ResultLines splits apart again after
        // decryption; without them the lines run together.
        if (settings.forcedEnters && i > 0) {
            buffer.push_back(0);
        }
        buffer.insert(buffer.end(), lines[i].begin(), lines[i].end());
    }
    const std::size_t count = buffer.size();
    // Counts beyond int32_t are refused before they reach the engine.
    const int32_t textLength = count <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())
                                   ? VTR_GetStringBfSize(static_cast<int32_t>(count))
                                   : -1;
    if (textLength < 0) {
        Wipe(buffer);
        engine.Close();
        page.ShowMessage("The message is too long!");
        return MessageOutcome::Refused;
    }
    // n keeps the real length, so an empty message is encrypted with count 0 although the buffer
    // is resized to one byte.
    const auto n = static_cast<int32_t>(count);
    // Arrays are never empty, so that an empty message is still passed as a real first byte.
    buffer.resize(std::max<std::size_t>(count, 1));
    std::vector<uint8_t> text(std::max<std::size_t>(static_cast<std::size_t>(textLength), 1));
    // First session, then second; DecryptMessage undoes them in the opposite order.
    VTR_EncryptBuffer(buffer.data(), High(buffer.size()), n, settings.times1, engine.First());
    VTR_EncryptBuffer(buffer.data(), High(buffer.size()), n, settings.times2, engine.Second());
    (void)VTR_BufferToString(buffer.data(), High(buffer.size()), n, text.data(), High(text.size()));

    // The symbols are 8-bit characters; the page takes UTF-8.
    std::string shown;
    shown.reserve(2 * static_cast<std::size_t>(textLength));
    for (int32_t i = 0; i < textLength; ++i) {
        AppendLatin1AsUtf8(shown, text[static_cast<std::size_t>(i)]);
    }
    // A NUL symbol is copied as a NUL byte, so ResultLines splits the shown text there.
    page.WriteDestination(ResultLines(reinterpret_cast<const uint8_t*>(shown.data()), shown.size()));
    engine.Close();
    page.ShowMessage("Encrypting completed.");
    return MessageOutcome::Completed;
}

MessageOutcome DecryptMessage(MessagePage& page) {
    MessageSettings settings = page.ReadMessageSettings();
    const std::vector<std::string> lines = page.SourceLines();
    EngineState engine;
    if (!engine.Begin(page, settings, lines)) {
        return MessageOutcome::Refused;
    }

    // Line breaks are no part of the text. A character that is no 8-bit symbol becomes NUL, which no
    // charset holds, so the engine refuses the text as it refuses any other foreign character.
    std::string text;
    // Joined drops the line breaks the page split the text at.
    for (const uint32_t point : CodePoints(Joined(lines))) {
        text.push_back(point <= 0xFF ? static_cast<char>(point) : '\0');
    }
    int32_t dataLength = -1;
    if (text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        dataLength = VTR_GetBfStringSize(static_cast<int32_t>(text.size()));
    }
    // The buffer holds at least one byte, so the engine is always handed a real first byte.
    std::vector<uint8_t> buffer(dataLength > 0 ? static_cast<std::size_t>(dataLength) : 1);
    const int32_t read = dataLength < 0
                             ? -1
                             : VTR_StringToBuffer(Bytes(text), High(text.size()), static_cast<int32_t>(text.size()),
                                                  buffer.data(), High(buffer.size()));
    MessageOutcome outcome = MessageOutcome::Completed;
    // -1 comes either from the length being refused by VTR_GetBfStringSize or from a character
    // outside the charset.
    if (read == -1) {
        page.ShowWarning("Not a VTR+ encryption!");
        outcome = MessageOutcome::NotEngineText;
    } else {
        VTR_DecryptBuffer(buffer.data(), High(buffer.size()), dataLength, settings.times2, engine.Second());
        VTR_DecryptBuffer(buffer.data(), High(buffer.size()), dataLength, settings.times1, engine.First());
        std::vector<std::string> result = ResultLines(buffer.data(), static_cast<std::size_t>(dataLength));
        // The buffer is wiped once its lines are copied, and the lines once the page has taken
        // them.
        Wipe(buffer);
        page.WriteDestination(result);
        for (auto& line : result) {
            Wipe(line);
        }
    }
    // The engine is released before the page shows its final message.
    engine.Close();
    page.ShowMessage("Decrypting completed.");
    return outcome;
}

} // namespace tarnwick
