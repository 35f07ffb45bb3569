#include "engine/PasswordStrength.h"
#include "base/Format.h"
#include "engine/Passphrase.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// Passwords every cracking list starts with, and keyboard walks: guessed in moments against any
// method, so an encode with one of them always warns.
TEST(PasswordStrength, CommonPasswordsAndWalksWarnForEveryMethod) {
    for (const char* password : {"password1", "qwertyuiop", "zxcvbnm,./", "1qaz2wsx3edc", "letmein", "iloveyou1",
                                 "passwordassword", "swordfish"}) {
        for (const MethodNames& method : kMethods) {
            SCOPED_TRACE(std::string(password) + " / " + method.caption);
            const auto warning = WeakPasswordWarning(password, method.code);
            ASSERT_TRUE(warning.has_value());
            EXPECT_TRUE(warning->starts_with("Warning: this password could be guessed in "));
            EXPECT_TRUE(warning->ends_with(" by someone who has the container; a longer passphrase is much safer."));
        }
        EXPECT_TRUE(StrengthLine(password, kMethodAes).starts_with("weak: guessed in ")) << password;
    }
}

// zxcvbn-c's documentation works "passwordassword" through as "password" + "assword" + one bit
// allowed for the part at the end of a password of two parts; the estimate follows that rule.
TEST(PasswordStrength, DocumentedSplitOfTheLibrary) {
    const double whole = EstimateStrength("passwordassword", kMethodAes).guessBits;
    const double first = EstimateStrength("password", kMethodAes).guessBits;
    const double second = EstimateStrength("assword", kMethodAes).guessBits;
    EXPECT_NEAR(whole, first + second + 1.0, 0.01);
    EXPECT_LT(first, 2.0) << "the most common password of all";
}

// The method decides how fast guesses go: the same middling password holds far longer against the
// Argon2id of VTR+ than against the MD5 of AES.
TEST(PasswordStrength, MethodCostChangesTheVerdict) {
    const char* password = "Tarn-wick-1987-blue";
    const double aes = EstimateStrength(password, kMethodAes).seconds;
    const double vtr = EstimateStrength(password, kMethodVtr).seconds;
    EXPECT_GT(vtr, aes * 1e6);
    EXPECT_EQ(StrengthLine("", kMethodVtr), "");
}

TEST(PasswordStrength, DurationsInWords) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "less than a second"},
        {0.9, "less than a second"},
        {1, "about 1 second"},
        {44, "about 44 seconds"},
        {90, "about 2 minutes"},
        {3600, "about 1 hour"},
        {3 * 86400, "about 3 days"},
        {45 * 86400, "about 1 month"},
        {40 * 365.25 * 86400, "about 40 years"},
        {150 * 365.25 * 86400, "centuries"},
        {1e30, "centuries"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
    }
}

// A generated passphrase: new each time, long, and beyond a year of guessing even for AES, whose key
// is a single MD5 of the password.
TEST(Passphrase, GeneratedPassphrasesAreStrongAndNew) {
    const SecretBytes first = GeneratePassphrase();
    const SecretBytes second = GeneratePassphrase();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.view(), second.view());
    EXPECT_GE(first.size(), 20u) << first.view();
    for (const MethodNames& method : kMethods) {
        if (!method.light) {
            EXPECT_FALSE(WeakPasswordWarning(first, method.code).has_value()) << first.view();
        }
    }
    EXPECT_EQ(StrengthLine(first, kMethodVtr), "strong: centuries") << first.view();
}

} // namespace
} // namespace tarnwick
