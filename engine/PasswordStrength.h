#pragma once

// How long someone who has a container would need to guess its password. zxcvbn (the C port, with
// its own dictionaries of common passwords, names, words and keyboard patterns) estimates how many
// guesses the password takes; each method's key derivation decides how fast those guesses go. The
// container format has no salt, so one guess can be tried against every container of a method at once.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Guesses per second an attacker with the container is assumed to manage against method. The figures
// and how they were found are in the README ("How strong is my password?").
[[nodiscard]] double GuessesPerSecond(int method);

struct StrengthEstimate {
    // log2 of the guesses zxcvbn expects the password to take.
    double guessBits = 0;
    // The time to try that many guesses against the method.
    double seconds = 0;
};

[[nodiscard]] StrengthEstimate EstimateStrength(std::string_view password, int method);

// A time in words: "less than a second", "about 5 minutes", "about 3 days", "about 40 years",
// "centuries".
[[nodiscard]] std::string DurationText(double seconds);

// The short verdict shown beside the password field: "weak: guessed in about 5 minutes",
// "fair: guessed in about 8 years", "strong: centuries". Empty for an empty password.
[[nodiscard]] std::string StrengthLine(std::string_view password, int method);

// The fewest characters a password may have.
inline constexpr int kMinimumPasswordChars = 4;

// Below this time to guess, an encode warns before it writes anything.
inline constexpr double kWeakPasswordSeconds = 365.25 * 24 * 3600;

// How the warning below begins, for whoever routes warnings elsewhere than the log.
inline constexpr std::string_view kWeakPasswordWarningStart = "Warning: this password could be guessed";

// "Warning: this password could be guessed in about N days by someone who has the container; a
// longer passphrase is much safer." for a password guessed in under a year; nullopt otherwise.
[[nodiscard]] std::optional<std::string> WeakPasswordWarning(std::string_view password, int method);

} // namespace tarnwick
