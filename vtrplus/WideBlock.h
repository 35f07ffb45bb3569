#pragma once

// The buffer cipher of the engine: a deterministic, length-preserving permutation of a whole buffer
// under a 32-byte chain state, in which every output byte depends on every input byte.
//
// Buffers of 64 bytes and more use a four-round LIONESS construction over L (the first 32 bytes) and
// R (the rest): R ^= AES-256-CTR(k1 ^ L); L ^= HMAC(k2, R); R ^= AES-256-CTR(k3 ^ L); L ^= HMAC(k4, R).
// Its strength rests on a wide R: a change in L leaves R unchanged after the first round with
// probability 2^(-8|R|) (1/256 for a one-byte R), and the output then differs only where the input
// did. Shorter buffers therefore use a 12-round Feistel network over their two halves (over the two
// nibbles for a single byte) with HMAC(k1, round || other half) as round function; halves of up to
// 32 bytes take all their bits from one HMAC. The round keys come from the chain state, the buffer
// length, the repetition count and the index of the repetition, so every length and every count is a
// cipher of its own.

#include "vtrplus/Primitives.h"

#include <cstddef>
#include <cstdint>

namespace vtrplus {

inline constexpr int kMinTimes = 1;
inline constexpr int kMaxTimes = 10;
inline constexpr std::size_t kLionessHalf = 32;
inline constexpr std::size_t kLionessMinimum = 64;
inline constexpr int kFeistelRounds = 12;

// Repetition counts outside 1..10 count as the nearest end.
[[nodiscard]] int ClampTimes(int times);

// Encrypts (decrypt false) or decrypts count bytes in place. False when a primitive failed; the buffer
// is then in an unspecified state.
[[nodiscard]] bool TransformBuffer(CryptoSet& crypto, const Digest& chainState, uint8_t* data, std::size_t count,
                                   int times, bool decrypt);

} // namespace vtrplus
