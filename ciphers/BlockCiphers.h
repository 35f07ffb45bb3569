#pragma once

// Methods 2 ("BFish"), 3 ("tDES") and 6 ("AES"): the working key from the password, the three block
// functions and the sealed chunk. A sealed chunk is a small CBC stream of its own: a random start
// block encrypted alone (its encrypted value is the first chaining value), the chunk's full blocks,
// and a closing block holding the remaining bytes, random filler and a TailMarker with their count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr const char* kInvalidFileFormat = "Invalid file format";

// The 16-byte working key of a run: PiDigest (size 16) of the password bytes for methods 2 and 3, MD5 for
// method 6. Throws std::invalid_argument for any other method.
[[nodiscard]] std::array<uint8_t, 16> DeriveKey(int method, std::string_view password);

// The pi-seeded 256-byte ring digest; gives min(size, 256) bytes.
[[nodiscard]] std::vector<uint8_t> PiDigest(std::span<const uint8_t> data, std::size_t size);

// The method-2 block function under one key. Its round structure takes F of the halves as they were
// before the first round, so every F value cancels and a block is only XORed with the XOR of the
// even and of the odd entries of the expanded P-array; the S-boxes influence nothing. Encryption and
// decryption are therefore the same XOR, and the key expansion only has to track the P-array.
class BFishBlock {
public:
    explicit BFishBlock(const std::array<uint8_t, 16>& key);
    ~BFishBlock();
    BFishBlock(const BFishBlock&) = delete;
    BFishBlock& operator=(const BFishBlock&) = delete;

    void Encrypt(std::span<uint8_t, 8> block) const;
    void Decrypt(std::span<uint8_t, 8> block) const;
    // The P-array after the key expansion.
    [[nodiscard]] const std::array<uint32_t, 18>& ExpandedP() const { return m_p; }
    // The 8 bytes every block is XORed with: P0^P2^...^P16 then P1^P3^...^P17, each little-endian.
    [[nodiscard]] const std::array<uint8_t, 8>& Mask() const { return m_mask; }

private:
    std::array<uint32_t, 18> m_p{};
    std::array<uint8_t, 8> m_mask{};
};

enum class ChunkVariant { Current, Outdated };

// Fills a span with random bytes.
using RandomFill = std::function<void(std::span<uint8_t>)>;

// One per run and method (2, 3 or 6). Keeps the OpenSSL cipher context allocated across chunks; the key
// schedule is computed afresh for every chunk from the key passed in. Throws std::runtime_error when
// OpenSSL cannot provide the cipher, std::invalid_argument for another method.
class ChunkSealer {
public:
    explicit ChunkSealer(int method);
    // Draws start blocks, filler and marker bits from `random` instead of OpenSSL's generator, in the
    // order they are used (start block, then the closing block from its first free byte to its last):
    // for deterministic fixture writers and tests.
    ChunkSealer(int method, RandomFill random);
    ~ChunkSealer();
    ChunkSealer(const ChunkSealer&) = delete;
    ChunkSealer& operator=(const ChunkSealer&) = delete;

    // B: 8 for methods 2 and 3, 16 for method 6.
    [[nodiscard]] std::size_t BlockSize() const;
    // Plaintext bytes per full chunk: 8176 or 8160.
    [[nodiscard]] std::size_t PlainChunkSize() const;

    // Seals n plaintext bytes held at buffer[0..n) in place, current variant (buffer capacity >= 10240,
    // n <= PlainChunkSize(), else std::length_error); returns the sealed length n - n mod B + 2B.
    std::size_t SealChunk(const std::array<uint8_t, 16>& key, uint8_t* buffer, std::size_t n);
    // Seals several chunks in turn, as SealChunk on each in order would (the same random bytes drawn in
    // the same order): chunk i is counts[i] bytes at buffers[i] under keys[i], and counts[i] becomes its
    // sealed length. AES chunks of a full plaintext chunk are encrypted eight at a time where the
    // processor has AES instructions: the chaining of one chunk leaves its rounds waiting on each other.
    void SealChunks(std::span<const std::array<uint8_t, 16>> keys, std::span<uint8_t* const> buffers,
                    std::span<std::size_t> counts);

    // Opens m sealed bytes in place (m <= 10240, else std::length_error; bytes beyond the last whole
    // block are ignored); returns the plaintext length, or std::nullopt for kInvalidFileFormat (fewer
    // than 2B bytes). An outdated count byte above B - 1 (never written, but what a wrong password
    // gives) is held at B - 1, so the run ends in the check value's verdict.
    [[nodiscard]] std::optional<std::size_t> OpenChunk(const std::array<uint8_t, 16>& key, ChunkVariant variant,
                                                       uint8_t* buffer, std::size_t m);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Known-answer checks of PiDigest, the pi tables, BFishBlock, two-key Triple DES, AES-128 and MD5 through
// the same code paths the sealer uses; false when any answer is wrong or a cipher is missing.
[[nodiscard]] bool SelfTestBlockCiphers();

} // namespace tarnwick
