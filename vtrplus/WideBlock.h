#pragma once

// The buffer cipher of the engine: a deterministic, length-preserving permutation of a whole buffer
// under a session's keys and a 32-byte tweak, in which every output byte depends on every input byte.
//
// Each repetition (1 to 10, "times") is one full pass under a subkey of its own. Buffers of 16 bytes
// and more take HCTR2 (AES-256, XCTR, POLYVAL); shorter ones a 12-round Feistel network over their two
// halves (over the two nibbles of a single byte) with HMAC-SHA-256 as round function, keyed per call
// from the repetition's narrow key and the tweak. The tweak carries the session's chain state, the
// chunk position, the buffer length, the repetition count and the index of the repetition, so no key
// schedule runs per buffer and every length and count is a cipher of its own.

#include "vtrplus/Hctr2.h"
#include "vtrplus/Primitives.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vtrplus {

inline constexpr int kMinTimes = 1;
inline constexpr int kMaxTimes = 10;
inline constexpr int kFeistelRounds = 12;
inline constexpr std::size_t kTweakSize = 32;

// Repetition counts outside 1..10 count as the nearest end.
[[nodiscard]] int ClampTimes(int times);

// The keys of one session for every repetition, made once when the session starts.
struct CipherKeys {
    std::array<Hctr2, kMaxTimes> wide;
    std::array<Digest, kMaxTimes> narrow{};
    CipherKeys() = default;
    ~CipherKeys() { Wipe(narrow.data(), sizeof(narrow)); }
    CipherKeys(const CipherKeys&) = delete;
    CipherKeys& operator=(const CipherKeys&) = delete;
};

// The part of the tweak that the session state gives: its 16-byte chain and the chunk position.
struct TweakState {
    Block chain{};
    uint64_t position = 0;
};

// Encrypts (decrypt false) or decrypts count bytes in place. False when a primitive failed; the buffer
// is then in an unspecified state.
[[nodiscard]] bool TransformBuffer(CipherKeys& keys, HmacSha256& hmac, const TweakState& state, uint8_t* data,
                                   std::size_t count, int times, bool decrypt);

} // namespace vtrplus
