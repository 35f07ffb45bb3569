#pragma once

// The per-chunk transforms of the methods behind one small interface, so the drivers run one
// chunk loop for every method and format version.

#include "ciphers/CodeFile.h"
#include "base/Format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class ChunkCodec {
public:
    virtual ~ChunkCodec() = default;
    // Transforms count plaintext bytes at the start of the 10240-byte chunk buffer in place and
    // returns the number of bytes to write.
    [[nodiscard]] virtual std::size_t Encode(uint8_t* buffer, std::size_t count) = 0;
    // Decodes one piece in place and returns the plaintext length; nullopt with error set when the
    // piece cannot be a chunk of this method.
    [[nodiscard]] virtual std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string& error) = 0;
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
