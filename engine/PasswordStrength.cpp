#include "engine/PasswordStrength.h"

#include "base/Format.h"
#include "base/SecureMemory.h"

#include <zxcvbn.h>

#include <cmath>

namespace tarnwick {

double GuessesPerSecond(int method) {
    switch (method) {
    case kMethodAes:
        // The key is one MD5 of the password: a single current GPU computes over 1e11 MD5s a second.
        return 1e11;
    case kMethodTDes:
        // The key is PiDigest of the password: about 2e5 a second on one core here; a thousand cores.
        return 2e8;
    case kMethodVtr:
        // Every guess costs one Argon2id run over 64 MiB (a tenth of a second on two cores here); a
        // thousand cores' worth of memory bandwidth.
        return 1e4;
    default:
        // The light methods: their contents can be read with next to no work, password or not.
        return 1e12;
    }
}

StrengthEstimate EstimateStrength(std::string_view password, int method) {
    // zxcvbn wants a terminated string; the copy lives in secret memory like the password.
    SecretBytes terminated(password);
    terminated.push_back('\0');
    StrengthEstimate estimate;
    estimate.guessBits = ZxcvbnMatch(terminated.data(), nullptr, nullptr);
    estimate.seconds = std::exp2(estimate.guessBits) / GuessesPerSecond(method);
    return estimate;
}

std::string DurationText(double seconds) {
    struct Unit {
        double seconds;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{365.25 * 24 * 3600, "year"},
                                      {30.44 * 24 * 3600, "month"},
                                      {24 * 3600, "day"},
                                      {3600, "hour"},
                                      {60, "minute"},
                                      {1, "second"}};
    if (seconds < 1) {
        return "less than a second";
    }
    if (seconds >= 100 * kUnits[0].seconds) {
        return "centuries";
    }
    for (const Unit& unit : kUnits) {
        if (seconds >= unit.seconds) {
            const auto count = static_cast<long>(std::llround(seconds / unit.seconds));
            return "about " + std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
        }
    }
    return "less than a second";
}

std::string StrengthLine(std::string_view password, int method) {
    if (password.empty()) {
        return {};
    }
    const double seconds = EstimateStrength(password, method).seconds;
    const std::string duration = DurationText(seconds);
    if (duration == "centuries") {
        return "strong: centuries";
    }
    const char* verdict = seconds < 24 * 3600 ? "weak" : seconds < kWeakPasswordSeconds ? "poor" : "fair";
    return std::string(verdict) + ": guessed in " + duration;
}

std::optional<std::string> WeakPasswordWarning(std::string_view password, int method) {
    const double seconds = EstimateStrength(password, method).seconds;
    if (seconds >= kWeakPasswordSeconds) {
        return std::nullopt;
    }
    const std::string duration = DurationText(seconds);
    return "Warning: this password could be guessed in " +
           (duration == "less than a second" ? "under a second" : duration) +
           " by someone who has the container; a longer passphrase is much safer.";
}

} // namespace tarnwick
