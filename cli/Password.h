#pragma once

// How every command of the command line obtains a password. Passwords never come from the command
// line itself: a file, the environment, or the terminal.

#include "base/SecureMemory.h"

#include <cstddef>
#include <string>

namespace tarnwick::cli {

// The longest first line of a password file; a longer one (a device that never ends, a file that is
// not a password) is refused rather than read into memory without end.
inline constexpr std::size_t kMaxPasswordFileLine = 64 * 1024;

enum class PasswordStatus {
    Ok,
    // The password file could not be read (a message was printed): a usage error.
    FileUnreadable,
    // The password file's first line is longer than kMaxPasswordFileLine (a message was printed).
    FileTooLong,
    // The two answers at the prompt differed ("The passwords do not match." was printed).
    Mismatch,
};

// Reads a password typed on the terminal (/dev/tty) without echo after showing prompt; empty when
// there is no terminal.
[[nodiscard]] SecretBytes PromptPassword(const std::string& prompt);

// The password of a command: the first line of passwordFile when one is given, else the
// TARNWICK_PASSWORD environment variable, else asked at the terminal with "Password:". With
// confirm (commands that create something a typo would lock away), a typed password is asked a
// second time with "Password again:", and two different answers print "The passwords do not
// match." on standard error and return Mismatch before anything else happens. A password from a
// file or the environment is taken as it is. On anything but Ok, password is left empty.
[[nodiscard]] PasswordStatus ObtainPassword(const std::string& passwordFile, bool confirm, SecretBytes& password);

// Where a password of a command comes from when no file is named: the environment variable, else
// the terminal with prompt (and againPrompt when it is confirmed).
struct PasswordSource {
    const char* variable = "TARNWICK_PASSWORD";
    const char* prompt = "Password:";
    const char* againPrompt = "Password again:";
};

// The characters of a UTF-8 password, as the minimum-length checks count them.
[[nodiscard]] int CountUtf8Characters(std::string_view text);

// ObtainPassword for a command with more than one password (the message commands).
[[nodiscard]] PasswordStatus ObtainPassword(const PasswordSource& source, const std::string& passwordFile, bool confirm,
                                            SecretBytes& password);

} // namespace tarnwick::cli
