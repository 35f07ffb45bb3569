/*
 * Wraps the engine's C interface for the tests. Each engine call takes a pointer, a highest index
 * and a count. The wrappers pass a std::vector's data, its size minus one and its size, and return
 * transformed copies, so the caller's buffer stays unchanged. It also provides seeded test data,
 * hex conversion and a bit-difference count.
 */
#pragma once

// Small helpers over the engine's C interface for the engine tests.

#include "vtrplus/VTRplus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtrtest {

using Buffer = std::vector<uint8_t>;

// An empty buffer gives -1.
inline int32_t High(const Buffer& b) {
    return static_cast<int32_t>(b.size()) - 1;
}

inline int32_t Count(const Buffer& b) {
    return static_cast<int32_t>(b.size());
}

// Copies the raw characters, with no terminator.
inline Buffer Bytes(std::string_view text) {
    return Buffer(text.begin(), text.end());
}

// Starts a session from the bytes of password (-1 on failure).
inline int32_t Start(std::string_view password) {
    const Buffer bytes = Bytes(password);
    return VTR_StartSession(bytes.data(), High(bytes), Count(bytes));
}

// The buffer is taken by value, so the engine transforms the copy in place, times passes, and the
// copy is returned.
inline Buffer Encrypted(Buffer data, int32_t times, int32_t session) {
    VTR_EncryptBuffer(data.data(), High(data), Count(data), times, session);
    return data;
}

inline Buffer Decrypted(Buffer data, int32_t times, int32_t session) {
    VTR_DecryptBuffer(data.data(), High(data), Count(data), times, session);
    return data;
}

inline int32_t WriteBackKey(const Buffer& data) {
    return VTR_GetWriteBackKey(data.data(), High(data), Count(data));
}

// Deterministic bytes that differ for every seed.
inline Buffer Pattern(std::size_t size, uint32_t seed) {
    Buffer out(size);
    // The seed is mixed first so that nearby seeds start from unrelated states.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (auto& b : out) {
        // Three shift-xor steps advance the state once per byte, so the same size and seed always
        // give the same bytes.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte takes bits 11 to 18 of the state.
        b = static_cast<uint8_t>(x >> 11);
    }
    return out;
}

// Two lowercase hex digits per byte, high nibble first.
inline std::string Hex(const Buffer& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline Buffer FromHex(std::string_view hex) {
    // Reads digits and lowercase letters only.
    auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    Buffer out;
    // Takes pairs of digits; a final unpaired digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

// Compares only up to the shorter buffer's length.
inline int BitDifference(const Buffer& a, const Buffer& b) {
    int bits = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bits += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    }
    return bits;
}

} // namespace vtrtest
