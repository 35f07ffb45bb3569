#pragma once

// Writes bytes as text made only of the characters of a charset, and reads such text back.
//
// Text format: the payload is the data followed by a 4-byte checksum (the first four bytes of
// SHA-256 over a label, the data length, the charset and the data), so that text under another charset
// or with a changed character is refused. The payload is cut into 8-byte blocks, the last one shorter
// when the length is not a multiple of 8. A block of r bytes, read as a big-endian number, is written
// as the fewest base-k digits that hold every r-byte value (k the charset size), most significant
// first, digit d as the d-th charset character. The text length thus depends only on the data length
// and k, and the digit count grows strictly with r because k is at most 253 (NUL, CR and LF are never
// charset characters), so every text length maps back to one data length.

#include "vtrplus/Primitives.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vtrplus {

inline constexpr std::size_t kTextBlockBytes = 8;
inline constexpr std::size_t kChecksumBytes = 4;

class TextCodec {
public:
    TextCodec();
    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;

    // Replaces the charset (code bits 1, 2, 4, 256) and returns its size.
    int32_t Generate(int32_t code);
    // Appends the bytes not yet present, skipping NUL, CR and LF; returns the size.
    int32_t Add(const uint8_t* chars, std::size_t count);
    void Close();
    [[nodiscard]] int32_t Size() const { return static_cast<int32_t>(m_size); }

    // Text length for count data bytes; -1 without a usable charset or when it exceeds int32.
    [[nodiscard]] int32_t TextLength(int64_t count) const;
    // Data length that a text of length characters stands for; -1 when no text has that length.
    [[nodiscard]] int32_t DataLength(int64_t length) const;
    // Characters written, or -1 with nothing written.
    int32_t Encode(const uint8_t* data, std::size_t count, uint8_t* text, std::size_t capacity);
    // Bytes written, or -1 with nothing written.
    int32_t Decode(const uint8_t* text, std::size_t length, uint8_t* data, std::size_t capacity);

private:
    void Append(uint8_t c);
    void Rebuild();
    // Starts the checksum of count data bytes: makes the hash context and feeds what precedes the data.
    [[nodiscard]] bool StartChecksum(std::size_t count);
    // Decodes the block of r bytes whose digits start at text; false when a character or the value is invalid.
    [[nodiscard]] bool DecodeBlock(const uint8_t* text, std::size_t r, uint8_t* out) const;

    std::array<uint8_t, 256> m_chars{};
    std::size_t m_size = 0;
    std::array<int16_t, 256> m_index{};
    // Digits per block of r bytes, r = 0..8.
    std::array<std::size_t, kTextBlockBytes + 1> m_digits{};
    std::unique_ptr<Sha256> m_sha;
};

} // namespace vtrplus
