#pragma once

// Generated passphrases: words from passwdqc's list of 4,096 short words, joined by random separators
// (passwdqc_random, the generator behind pwqgen).

#include "base/SecureMemory.h"

namespace tarnwick {

// The randomness of a generated passphrase in bits: out of reach of any guessing against every method.
inline constexpr int kPassphraseBits = 85;

// A new passphrase of kPassphraseBits random bits; empty when the generator fails.
[[nodiscard]] SecretBytes GeneratePassphrase();

} // namespace tarnwick
