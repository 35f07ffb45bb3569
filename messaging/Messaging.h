#pragma once

// Text messages encrypted with the VTR+ engine under two passwords and written as text made of a
// chosen charset. The actions never touch a widget: they read the page and answer through
// MessagePage, which the main window, the command line and the tests implement.
//
// Text convention: the page hands over its text as UTF-8. A message is taken as the bytes it is
// written in; charset symbols and encrypted text are single 8-bit characters (Latin-1), carried as
// UTF-8 on the page.

#include "base/SecureMemory.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The messaging page's options at the moment an action starts.
struct MessageSettings {
    SecretBytes password1;
    SecretBytes password2;
    // Characters as typed, for the minimum length (a UTF-8 password has more bytes than characters).
    int password1Chars = 0;
    int password2Chars = 0;
    int times1 = 3;
    int times2 = 4;
    // The charset choice: 0 English, 1 Numeric, 2 English+Numeric, 3 User defined.
    int charsetIndex = 0;
    bool forcedEnters = false;
};

// What the message actions need from the page they serve.
class MessagePage {
public:
    virtual ~MessagePage() = default;

    // A plain box titled with the program's title.
    virtual void ShowMessage(const std::string& text) = 0;
    // "Information" box.
    virtual void ShowInformation(const std::string& text) = 0;
    // "Warning" box.
    virtual void ShowWarning(const std::string& text) = 0;
    [[nodiscard]] virtual MessageSettings ReadMessageSettings() = 0;
    // The lines of the source text as the page displays them (a wrapped line is several lines), without
    // line breaks; a last empty line is not counted, an empty text has no lines.
    [[nodiscard]] virtual std::vector<std::string> SourceLines() = 0;
    // The lines of the user charset text, the same way.
    [[nodiscard]] virtual std::vector<std::string> UserCharsetLines() = 0;
    // Replaces the destination text by these lines; no lines leave it empty. Each line is shown
    // followed by a line break, so that an empty last line survives a copy back into the source.
    virtual void WriteDestination(const std::vector<std::string>& lines) = 0;
};

enum class MessageOutcome {
    Completed,
    // A check failed or the engine refused: nothing was written.
    Refused,
    // The text to decrypt is not engine output: nothing was written.
    NotEngineText,
};

// "Encrypt message": the source lines become encrypted text in the destination.
MessageOutcome EncryptMessage(MessagePage& page);
// "Decrypt message": the encrypted text in the source becomes the message again.
MessageOutcome DecryptMessage(MessagePage& page);

// The engine's charset code for a charset choice: 3, 4, 7, 0 (user defined), 256 for anything else.
[[nodiscard]] int32_t CharsetCode(int charsetIndex);

// The lines of a text the way a text area counts them (without wrapping): LF, CR LF and a lone CR
// end a line, and an empty last line is not counted.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);

// The text of a user charset file as UTF-8: the file as it is when it is valid UTF-8, otherwise its
// bytes read as 8-bit (Latin-1) characters.
[[nodiscard]] std::string CharsetFileText(std::string_view bytes);

// The result lines of m bytes: each byte 0 ends a line; a last line is added only when it is not empty.
[[nodiscard]] std::vector<std::string> ResultLines(const uint8_t* bytes, std::size_t count);

} // namespace tarnwick
