/*
 * Writes bytes as text over a charset of up to 253 distinct bytes and reads that text back. The
 * data is followed by a 4-byte SHA-256 checksum, and the payload is cut into 8-byte blocks, each
 * written as a fixed number of digits. Generate, Add and Close change the charset, then Rebuild
 * refreshes the reverse index and the digits-per-block table that the length and coding methods
 * read. Encode and Decode share one lazily made hash context through StartChecksum.
 */
#include "vtrplus/TextCodec.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

namespace vtrplus {

namespace {

constexpr std::string_view kChecksumLabel = "tarnwick-vtr text v1";
constexpr int32_t kLowerCase = 1;
constexpr int32_t kUpperCase = 2;
constexpr int32_t kDigits = 4;
constexpr int32_t kPrintable = 256;

bool Ignored(uint8_t c) {
    return c == 0 || c == '\r' || c == '\n';
}

// Number of base-k digits of the largest r-byte value.
std::size_t DigitsFor(std::size_t r, uint64_t k) {
    // m_digits[0] = 0 lets DataLength map zero leftover digits to zero leftover bytes.
    if (r == 0) {
        return 0;
    }
    // r = 8 is handled apart because a 64-bit shift by 64 is undefined; for r = 1 this is 255,
    // which takes 2 digits in base 62. The loop below needs k of at least 2, which Rebuild
    // ensures.
    uint64_t v = r == 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * r)) - 1;
    std::size_t digits = 0;
    while (v != 0) {
        v /= k;
        ++digits;
    }
    return digits;
}

} // namespace

TextCodec::TextCodec() {
    Rebuild();
}

int32_t TextCodec::Generate(int32_t code) {
    // Append skips duplicates, so code 1 | 256 gives the lowercase letters first and then only the
    // 68 printable characters not yet present.
    m_size = 0;
    if (code & kLowerCase) {
        for (int c = 'a'; c <= 'z'; ++c) {
            Append(static_cast<uint8_t>(c));
        }
    }
    if (code & kUpperCase) {
        for (int c = 'A'; c <= 'Z'; ++c) {
            Append(static_cast<uint8_t>(c));
        }
    }
    if (code & kDigits) {
        for (int c = '0'; c <= '9'; ++c) {
            Append(static_cast<uint8_t>(c));
        }
    }
    if (code & kPrintable) {
        for (int c = '!'; c <= '~'; ++c) {
            Append(static_cast<uint8_t>(c));
        }
    }
    Rebuild();
    return Size();
}

int32_t TextCodec::Add(const uint8_t* chars, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        Append(chars[i]);
    }
    Rebuild();
    return Size();
}

void TextCodec::Close() {
    m_size = 0;
    Rebuild();
}

void TextCodec::Append(uint8_t c) {
    // Refusing duplicates and NUL, CR and LF keeps m_size at most 253 and so inside m_chars.
    if (Ignored(c) || std::find(m_chars.begin(), m_chars.begin() + m_size, c) != m_chars.begin() + m_size) {
        return;
    }
    m_chars[m_size++] = c;
}

void TextCodec::Rebuild() {
    m_index.fill(-1);
    for (std::size_t i = 0; i < m_size; ++i) {
        m_index[m_chars[i]] = static_cast<int16_t>(i);
    }
    for (std::size_t r = 0; r <= kTextBlockBytes; ++r) {
        // With fewer than 2 characters the table stays zero, and TextLength and DataLength refuse
        // the charset before reading it.
        m_digits[r] = m_size < 2 ? 0 : DigitsFor(r, m_size);
    }
}

int32_t TextCodec::TextLength(int64_t count) const {
    if (m_size < 2 || count < 0) {
        return -1;
    }
    // With 62 characters, count 5 gives payload 9: one 8-byte block of 11 digits plus a 1-byte
    // rest of 2 digits, so 13 characters.
    const int64_t payload = count + static_cast<int64_t>(kChecksumBytes);
    const int64_t blocks = payload / static_cast<int64_t>(kTextBlockBytes);
    const auto rest = static_cast<std::size_t>(payload % static_cast<int64_t>(kTextBlockBytes));
    const int64_t length =
        blocks * static_cast<int64_t>(m_digits[kTextBlockBytes]) + static_cast<int64_t>(m_digits[rest]);
    return length > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(length);
}

int32_t TextCodec::DataLength(int64_t length) const {
    if (m_size < 2 || length < 0) {
        return -1;
    }
    const auto fullDigits = static_cast<int64_t>(m_digits[kTextBlockBytes]);
    // Reverses TextLength: at 62 characters, a length of 13 is 1 full block and 2 leftover digits,
    // found at r = 1, so payload 9 and count 5.
    const int64_t blocks = length / fullDigits;
    const auto restDigits = static_cast<std::size_t>(length % fullDigits);
    const auto* end = m_digits.begin() + kTextBlockBytes;
    const auto* found = std::find(m_digits.begin(), end, restDigits);
    if (found == end) {
        return -1;
    }
    const int64_t payload = blocks * static_cast<int64_t>(kTextBlockBytes) + (found - m_digits.begin());
    const int64_t count = payload - static_cast<int64_t>(kChecksumBytes);
    // A text too short to hold the checksum is refused; 2 digits alone give payload 1.
    if (count < 0 || count > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return static_cast<int32_t>(count);
}

bool TextCodec::StartChecksum(std::size_t count) {
    if (!m_sha) {
        // The context is made on first use and kept for later calls; a failed nothrow allocation
        // yields false.
        m_sha.reset(new (std::nothrow) Sha256);
    }
    if (!m_sha || !m_sha->Ready()) {
        m_sha.reset();
        return false;
    }
    // The count and the charset go into the hash before the data, so the same data under another
    // charset or claimed length gets another checksum.
    const auto length = Le32(static_cast<uint32_t>(count));
    const auto size = Le32(static_cast<uint32_t>(m_size));
    return m_sha->Start() &&
           m_sha->Update(Bytes(reinterpret_cast<const uint8_t*>(kChecksumLabel.data()), kChecksumLabel.size())) &&
           m_sha->Update(length) && m_sha->Update(size) && m_sha->Update(Bytes(m_chars.data(), m_size));
}

int32_t TextCodec::Encode(const uint8_t* data, std::size_t count, uint8_t* text, std::size_t capacity) {
    const int32_t length = TextLength(static_cast<int64_t>(count));
    Digest digest{};
    if (length < 0 || capacity < static_cast<std::size_t>(length) || !StartChecksum(count) ||
        !m_sha->Update(Bytes(data, count)) || !m_sha->Finish(digest)) {
        return -1;
    }
    const std::size_t payload = count + kChecksumBytes;
    // Index i reads data below count and checksum byte i - count after it, so no joined buffer is
    // built.
    auto payloadByte = [&](std::size_t i) { return i < count ? data[i] : digest[i - count]; };
    uint8_t* out = text;
    for (std::size_t start = 0; start < payload; start += kTextBlockBytes) {
        const std::size_t r = std::min(kTextBlockBytes, payload - start);
        uint64_t value = 0;
        for (std::size_t i = 0; i < r; ++i) {
            value = value << 8 | payloadByte(start + i);
        }
        const std::size_t digits = m_digits[r];
        // Digits are filled from the end, most significant first: byte 65 at k = 62 is 1 * 62 + 3,
        // written as charset characters 1 then 3. Leading zero digits keep every block at exactly
        // m_digits[r] characters.
        for (std::size_t d = digits; d-- > 0;) {
            out[d] = m_chars[value % m_size];
            value /= m_size;
        }
        out += digits;
    }
    return length;
}

bool TextCodec::DecodeBlock(const uint8_t* text, std::size_t r, uint8_t* out) const {
    const uint64_t k = m_size;
    uint64_t value = 0;
    for (std::size_t d = 0; d < m_digits[r]; ++d) {
        const int16_t digit = m_index[text[d]];
        if (digit < 0) {
            return false;
        }
        const auto v = static_cast<uint64_t>(digit);
        // Refuses values past 2^64 - 1, which is the range check for full 8-byte blocks.
        if (value > (std::numeric_limits<uint64_t>::max() - v) / k) {
            return false;
        }
        value = value * k + v;
    }
    // Short blocks have spare range: two base-62 digits reach 3843 while one byte holds 255, so
    // any higher bits mean the text is not Encode output.
    if (r < kTextBlockBytes && (value >> (8 * r)) != 0) {
        return false;
    }
    for (std::size_t i = r; i-- > 0;) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
    return true;
}

int32_t TextCodec::Decode(const uint8_t* text, std::size_t length, uint8_t* data, std::size_t capacity) {
    const int32_t count = DataLength(static_cast<int64_t>(length));
    if (count < 0 || capacity < static_cast<std::size_t>(count)) {
        return -1;
    }
    const auto n = static_cast<std::size_t>(count);
    const std::size_t payload = n + kChecksumBytes;

    // First pass: check every block and the checksum without touching the output, so that foreign
    // text leaves the caller's buffer as it was.
    bool ok = StartChecksum(n);
    std::array<uint8_t, kChecksumBytes> stored{};
    const uint8_t* in = text;
    for (std::size_t start = 0; ok && start < payload; start += kTextBlockBytes) {
        const std::size_t r = std::min(kTextBlockBytes, payload - start);
        uint8_t block[kTextBlockBytes];
        ok = DecodeBlock(in, r, block);
        in += m_digits[r];
        // Bytes below n are data and are hashed; the rest are checksum bytes. With n = 5, these
        // are bytes 5..7 of the first block and the single byte of the second.
        const std::size_t dataBytes = start < n ? std::min(r, n - start) : 0;
        ok = ok && m_sha->Update(Bytes(block, dataBytes));
        for (std::size_t i = dataBytes; ok && i < r; ++i) {
            stored[start + i - n] = block[i];
        }
    }
    Digest digest{};
    // Only the first 4 digest bytes are compared, since Encode wrote only those.
    ok = ok && m_sha->Finish(digest) && std::equal(stored.begin(), stored.end(), digest.begin());
    if (!ok) {
        return -1;
    }

    in = text;
    for (std::size_t start = 0; start < payload; start += kTextBlockBytes) {
        const std::size_t r = std::min(kTextBlockBytes, payload - start);
        uint8_t block[kTextBlockBytes];
        static_cast<void>(DecodeBlock(in, r, block));
        in += m_digits[r];
        for (std::size_t i = 0; i < r && start + i < n; ++i) {
            data[start + i] = block[i];
        }
    }
    return count;
}

} // namespace vtrplus
