#include "vtrplus/WideBlock.h"

#include <algorithm>
#include <string_view>

namespace vtrplus {

namespace {

constexpr std::string_view kRoundKeyLabel = "tarnwick-vtr round keys v1";

Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct RoundKeys {
    std::array<Digest, 4> k{};
    RoundKeys() = default;
    ~RoundKeys() { Wipe(k.data(), sizeof(k)); }
    RoundKeys(const RoundKeys&) = delete;
    RoundKeys& operator=(const RoundKeys&) = delete;
};

bool DeriveRoundKeys(HmacSha256& hmac, const Digest& chainState, std::size_t count, int times, int repetition,
                     int keyCount, RoundKeys& keys) {
    const auto length = Le32(static_cast<uint32_t>(count));
    if (!hmac.SetKey(chainState)) {
        return false;
    }
    for (int i = 0; i < keyCount; ++i) {
        const uint8_t position[3] = {static_cast<uint8_t>(times), static_cast<uint8_t>(repetition),
                                     static_cast<uint8_t>(i + 1)};
        if (!hmac.Compute({AsBytes(kRoundKeyLabel), length, position}, keys.k[i])) {
            return false;
        }
    }
    return true;
}

void XorInto(uint8_t* target, const uint8_t* source, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        target[i] ^= source[i];
    }
}

bool Lioness(CryptoSet& crypto, const RoundKeys& keys, uint8_t* data, std::size_t count, bool decrypt) {
    uint8_t* left = data;
    uint8_t* right = data + kLionessHalf;
    const std::size_t rightSize = count - kLionessHalf;
    SecretDigest scratch;
    Digest& t = scratch.bytes;

    auto streamRound = [&](const Digest& key) {
        std::copy(key.begin(), key.end(), t.begin());
        XorInto(t.data(), left, kLionessHalf);
        return crypto.aes.Apply(t, right, rightSize);
    };
    auto hashRound = [&](const Digest& key) {
        if (!crypto.hmac.Compute(key, {Bytes(right, rightSize)}, t)) {
            return false;
        }
        XorInto(left, t.data(), kLionessHalf);
        return true;
    };

    if (!decrypt) {
        return streamRound(keys.k[0]) && hashRound(keys.k[1]) && streamRound(keys.k[2]) && hashRound(keys.k[3]);
    }
    return hashRound(keys.k[3]) && streamRound(keys.k[2]) && hashRound(keys.k[1]) && streamRound(keys.k[0]);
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
            target[i] ^= static_cast<uint8_t>(t[i] & mask);
        }
    }
    return true;
}

bool SmallBlock(HmacSha256& hmac, const Digest& key, uint8_t* data, std::size_t count, bool decrypt) {
    if (count == 1) {
        uint8_t high = static_cast<uint8_t>(data[0] >> 4);
        uint8_t low = static_cast<uint8_t>(data[0] & 0x0F);
        const bool ok = Feistel(hmac, key, &high, 1, &low, 1, 0x0F, decrypt);
        data[0] = static_cast<uint8_t>(high << 4 | low);
        Wipe(&high, 1);
        Wipe(&low, 1);
        return ok;
    }
    const std::size_t leftSize = count / 2;
    return Feistel(hmac, key, data, leftSize, data + leftSize, count - leftSize, 0xFF, decrypt);
}

} // namespace

int ClampTimes(int times) {
    return std::clamp(times, kMinTimes, kMaxTimes);
}

bool TransformBuffer(CryptoSet& crypto, const Digest& chainState, uint8_t* data, std::size_t count, int times,
                     bool decrypt) {
    if (count == 0) {
        return true;
    }
    times = ClampTimes(times);
    const bool wide = count >= kLionessMinimum;
    RoundKeys keys;
    for (int step = 0; step < times; ++step) {
        const int repetition = decrypt ? times - 1 - step : step;
        if (!DeriveRoundKeys(crypto.hmac, chainState, count, times, repetition, wide ? 4 : 1, keys)) {
            return false;
        }
        const bool ok = wide ? Lioness(crypto, keys, data, count, decrypt)
                             : SmallBlock(crypto.hmac, keys.k[0], data, count, decrypt);
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace vtrplus
