#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarnwick::testing {

// n bytes drawn from rng, the low byte of each draw: the same bytes with every standard library.
inline std::vector<uint8_t> RandomBytes(std::size_t n, std::mt19937& rng) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    return out;
}

inline std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    return RandomBytes(n, rng);
}

inline std::string RandomString(std::size_t n, uint32_t seed) {
    const std::vector<uint8_t> bytes = RandomBytes(n, seed);
    return {bytes.begin(), bytes.end()};
}

// Cheap filler for large outputs: a multiplicative hash of each position, so that no two nearby blocks
// hold the same bytes and a misplaced block shows.
inline std::vector<uint8_t> PatternBytes(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(((static_cast<uint64_t>(i) + seed) * 0x9E3779B97F4A7C15ull) >> 56);
    }
    return out;
}

} // namespace tarnwick::testing
