#pragma once

// POLYVAL, the universal hash of AES-GCM-SIV and HCTR2, over GF(2^128) with the polynomial
// x^128 + x^127 + x^126 + x^121 + 1 and little-endian blocks.
//
// Three implementations give the same bytes: a portable one, one on the 128-bit carry-less multiply
// (PCLMULQDQ) that folds eight blocks per reduction, and one on the 512-bit form (VPCLMULQDQ with
// AVX-512) that folds thirty-two. Both fold what is left at the end (fewer blocks than a fold) in one
// reduction too. The fastest the processor offers is chosen at run time; tests name each one to
// compare them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vtrplus {

using Block = std::array<uint8_t, 16>;

enum class ClmulPath { Portable, Pclmul, Vpclmul };

// Whether this processor (and its operating system) can run the path.
[[nodiscard]] bool ClmulPathAvailable(ClmulPath path);
// The fastest available path.
[[nodiscard]] ClmulPath BestClmulPath();

// A hash key with its first kPowers powers, ready for any number of messages.
class PolyvalKey {
public:
    static constexpr std::size_t kPowers = 32;

    PolyvalKey() = default;
    ~PolyvalKey();
    PolyvalKey(const PolyvalKey&) = default;
    PolyvalKey& operator=(const PolyvalKey&) = default;

    // The path must be available.
    void SetKey(const Block& h, ClmulPath path);
    [[nodiscard]] ClmulPath Path() const { return m_path; }

    // Continues the hash in `state` over `blocks` whole 16-byte blocks.
    void Update(Block& state, const uint8_t* data, std::size_t blocks) const;

private:
    // m_powers[k] = H^(kPowers - k) in the form in which multiplying by it multiplies by that power of
    // the key: the last n of them line up with n blocks that are folded together.
    alignas(64) std::array<Block, kPowers> m_powers{};
    ClmulPath m_path = ClmulPath::Portable;
};

// One-shot POLYVAL(h, data) over whole blocks.
[[nodiscard]] Block Polyval(const Block& h, const uint8_t* data, std::size_t blocks, ClmulPath path);

} // namespace vtrplus
