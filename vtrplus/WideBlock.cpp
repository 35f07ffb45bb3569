/*
 * Encrypts or decrypts a buffer in place with one keyed pass per repetition, each using a 32-byte
 * tweak built from the session chain, chunk position, length, repetition count and repetition
 * index. Buffers of at least Hctr2::kMinimum bytes go through the repetition's HCTR2 object.
 * Shorter ones go through a Feistel network keyed per call by an HMAC of the repetition's narrow
 * key over the tweak. Decryption runs the same passes in reverse order.
 */
#include "vtrplus/WideBlock.h"

#include <algorithm>
#include <cstring>

namespace vtrplus {

namespace {

using Tweak = std::array<uint8_t, kTweakSize>;

Tweak MakeTweak(const TweakState& state, std::size_t count, int times, int repetition) {
    Tweak t{};
    // Tweak layout: bytes 0..15 chain, 16..23 position little-endian, 24..27 count, 28 times, 29
    // repetition, 30..31 zero. Times and repetition fit a byte because times is clamped to 1..10.
    std::memcpy(t.data(), state.chain.data(), 16);
    for (std::size_t i = 0; i < 8; ++i) {
        t[16 + i] = static_cast<uint8_t>(state.position >> (8 * i));
    }
    const auto length = Le32(static_cast<uint32_t>(count));
    std::copy(length.begin(), length.end(), t.begin() + 24);
    t[28] = static_cast<uint8_t>(times);
    t[29] = static_cast<uint8_t>(repetition);
    return t;
}

// Alternating Feistel network: even rounds change the right half from the left, odd rounds the left
// from the right. mask keeps each byte to the bits that belong to the half (0x0F for nibbles).
bool Feistel(HmacSha256& hmac, const Digest& key, uint8_t* left, std::size_t leftSize, uint8_t* right,
             std::size_t rightSize, uint8_t mask, bool decrypt) {
    SecretDigest scratch;
    Digest& t = scratch.bytes;
    if (!hmac.SetKey(key)) {
        return false;
    }
    for (int step = 0; step < kFeistelRounds; ++step) {
        // Each round XORs into one half a value computed only from the other half, so replaying
        // the rounds in reverse order undoes them.
        const int round = decrypt ? kFeistelRounds - 1 - step : step;
        const bool even = round % 2 == 0;
        const uint8_t* source = even ? left : right;
        const std::size_t sourceSize = even ? leftSize : rightSize;
        uint8_t* target = even ? right : left;
        const std::size_t targetSize = even ? rightSize : leftSize;
        const uint8_t roundByte = static_cast<uint8_t>(round);
        if (!hmac.Compute({Bytes(&roundByte, 1), Bytes(source, sourceSize)}, t)) {
            return false;
        }
        for (std::size_t i = 0; i < targetSize; ++i) {
            // The mask keeps a nibble half within 4 bits, so the caller can rebuild the byte
            // exactly.
            target[i] ^= static_cast<uint8_t>(t[i] & mask);
        }
    }
    return true;
}

bool SmallBlock(HmacSha256& hmac, const Digest& narrowKey, const Tweak& tweak, uint8_t* data, std::size_t count,
                bool decrypt) {
    SecretDigest key;
    if (!hmac.Compute(narrowKey, {tweak}, key.bytes)) {
        return false;
    }
    if (count == 1) {
        uint8_t high = static_cast<uint8_t>(data[0] >> 4);
        uint8_t low = static_cast<uint8_t>(data[0] & 0x0F);
        const ScopedWipe wipe(high, low);
        const bool ok = Feistel(hmac, key.bytes, &high, 1, &low, 1, 0x0F, decrypt);
        data[0] = static_cast<uint8_t>(high << 4 | low);
        return ok;
    }
    // Odd counts give the right half the extra byte: count 3 splits into 1 and 2.
    const std::size_t leftSize = count / 2;
    return Feistel(hmac, key.bytes, data, leftSize, data + leftSize, count - leftSize, 0xFF, decrypt);
}

} // namespace

int ClampTimes(int times) {
    return std::clamp(times, kMinTimes, kMaxTimes);
}

bool TransformBuffer(CipherKeys& keys, HmacSha256& hmac, const TweakState& state, uint8_t* data, std::size_t count,
                     int times, bool decrypt) {
    if (count == 0) {
        return true;
    }
    times = ClampTimes(times);
    for (int step = 0; step < times; ++step) {
        // With times 3, encryption runs repetitions 0, 1, 2 and decryption runs 2, 1, 0. Times is
        // part of the tweak, so repetition 0 of a 3-times run differs from that of a 1-times run.
        const int repetition = decrypt ? times - 1 - step : step;
        const Tweak tweak = MakeTweak(state, count, times, repetition);
        bool ok = false;
        if (count >= Hctr2::kMinimum) {
            Hctr2& wide = keys.wide[static_cast<std::size_t>(repetition)];
            ok = decrypt ? wide.Decrypt(tweak, data, count) : wide.Encrypt(tweak, data, count);
        } else {
            ok = SmallBlock(hmac, keys.narrow[static_cast<std::size_t>(repetition)], tweak, data, count, decrypt);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace vtrplus
