#pragma once

// The per-chunk transforms of the methods behind one small interface, so the drivers run one
// chunk loop for every method and format version.

#include "base/Format.h"
#include "ciphers/CodeFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

// Consecutive chunks of a run handed to a codec at once, each in a slot the size of the chunk buffer.
struct ChunkBatch {
    static constexpr std::size_t kCapacity = 64;
    uint8_t* slots = nullptr;
    // The bytes in each slot: what was read before the transform, what is to be written after it.
    std::array<std::size_t, kCapacity> counts{};
    std::size_t size = 0;

    [[nodiscard]] uint8_t* Slot(std::size_t i) const { return slots + i * kChunkBufferSize; }
};

class ChunkCodec {
public:
    virtual ~ChunkCodec() = default;
    // Transforms count plaintext bytes at the start of the 10240-byte chunk buffer in place and
    // returns the number of bytes to write.
    [[nodiscard]] virtual std::size_t Encode(uint8_t* buffer, std::size_t count) = 0;
    // Decodes one piece in place and returns the plaintext length; nullopt with error set when the
    // piece cannot be a chunk of this method.
    [[nodiscard]] virtual std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string& error) = 0;

    // Every chunk of the batch in order, with the result Encode gives chunk by chunk; a codec whose
    // chunks need not wait for each other may work on several at once.
    virtual void EncodeBatch(ChunkBatch& batch);
    // Decode over the batch in order up to the first piece that is no chunk: returns how many were
    // decoded (error set when that is fewer than the batch holds).
    [[nodiscard]] virtual std::size_t DecodeBatch(ChunkBatch& batch, std::string& error);
    // The transform costs enough to run on a thread of its own while the run reads and writes.
    [[nodiscard]] virtual bool WorthAThread() const { return false; }
};

// The code-file cipher, including the legacy method-4 variant with its per-chunk unscramble.
class CodeFileCodec final : public ChunkCodec {
public:
    // legacyRounds > 0 selects the legacy method-4 variant (unscramble before the cipher step in the
    // oldest formats, after it otherwise).
    CodeFileCodec(CodeFileCipher& cipher, bool maskedCheck, bool legacyVtr, int legacyRounds)
        : m_cipher(cipher), m_masked(maskedCheck), m_legacyVtr(legacyVtr), m_rounds(legacyRounds) {}

    std::size_t Encode(uint8_t* buffer, std::size_t count) override;
    std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string& error) override;

private:
    CodeFileCipher& m_cipher;
    bool m_masked;
    bool m_legacyVtr;
    int m_rounds;
};

// The method name of the log and mode texts: the display name, or "outdated 2" / "outdated 3" for
// methods 2 and 3 of formats before the standard ciphers.
[[nodiscard]] std::string MethodNameFor(int method, const VersionFeatures& features);

} // namespace tarnwick
