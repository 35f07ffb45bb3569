#include "ciphers/CodeFile.h"

#include <algorithm>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <openssl/crypto.h>

namespace tarnwick {

namespace tables {
extern const std::array<uint8_t, 8192> kBin1;
extern const std::array<uint8_t, 8192> kBin2;
extern const std::array<uint8_t, 8192> kBin3;
extern const std::array<uint8_t, 8192> kBin4;
} // namespace tables

std::span<const uint8_t, kCodeTableSize> BuiltInCodeTable(int n) {
    switch (n) {
    case 2:
        return tables::kBin2;
    case 3:
        return tables::kBin3;
    case 4:
        return tables::kBin4;
    default:
        return tables::kBin1;
    }
}

namespace {

// The xor of the low bytes of 0 .. count-1: whole runs of 256 cancel out, and the xor of 0 .. x
// follows x mod 4.
uint8_t XorOfIndices(std::size_t count) {
    const std::size_t rest = count % 256;
    if (rest == 0) {
        return 0;
    }
    const std::size_t x = rest - 1;
    switch (x % 4) {
    case 0:
        return static_cast<uint8_t>(x);
    case 1:
        return 1;
    case 2:
        return static_cast<uint8_t>(x + 1);
    default:
        return 0;
    }
}

} // namespace

// Every step is an xor, so a whole round has a closed form. Pass k (last = n-1-k) moves t[1..last]
// one place to the front with the index of the place they land on xored in, and gives t[last] the
// xor of t[0..last]; a place is final once a pass ends on it. Before the pass that ends on p, the
// m = n-1-p passes before it have moved the original t[i+m] to place i, each with the indices
// i .. i+m-1 xored in. So the round leaves t[p] = (the xor of the original t[m..n-1]) ^ K(p), where
// K(p) is the xor, over i = 0..p, of the indices i .. i+m-1: with X(a) the xor of the indices below
// a and Y(a) the xor of X(0..a-1), K(p) = Y(n) ^ Y(m) ^ Y(p+1).
void TableScramble(std::span<uint8_t> table, int rounds) {
    const std::size_t n = table.size();
    if (n < 2) {
        return;
    }
    std::vector<uint8_t> y(n + 1, 0);
    for (std::size_t a = 1; a <= n; ++a) {
        y[a] = static_cast<uint8_t>(y[a - 1] ^ XorOfIndices(a - 1));
    }
    uint8_t* t = table.data();
    for (int round = 0; round < rounds; ++round) {
        // Suffix xors, turned round so that place p holds the one from m = n-1-p.
        for (std::size_t i = n - 1; i-- > 0;) {
            t[i] ^= t[i + 1];
        }
        std::reverse(t, t + n);
        for (std::size_t p = 0; p < n; ++p) {
            t[p] ^= static_cast<uint8_t>(y[n] ^ y[n - 1 - p] ^ y[p + 1]);
        }
    }
}

// The inverse passes grow: pass m (1 .. n-1) moves b[0..m-1] one place to the back with the index
// they leave xored in, and gives b[0] the xor of b[0..m] and of the indices below m. The xor of
// b[0..m] after pass m is always the original b[m], so pass m puts b[m-1] ^ b[m] ^ X(m) (originals)
// in front, and the n-1-m passes after it carry that to place r = n-1-m with X(r) xored in. The
// original b[0] ends last, with X(n-1).
void ChunkUnscramble(std::span<uint8_t> chunk, int rounds) {
    const std::size_t n = chunk.size();
    if (n <= 1 || rounds <= 0) {
        return;
    }
    uint8_t* b = chunk.data();
    for (int round = 0; round < rounds; ++round) {
        const uint8_t first = b[0];
        for (std::size_t i = 0; i + 1 < n; ++i) {
            b[i] ^= b[i + 1];
        }
        std::reverse(b, b + n - 1);
        for (std::size_t r = 0; r + 1 < n; ++r) {
            b[r] ^= static_cast<uint8_t>(XorOfIndices(n - 1 - r) ^ XorOfIndices(r));
        }
        b[n - 1] = static_cast<uint8_t>(first ^ XorOfIndices(n - 1));
    }
}

CodeFileCipher::CodeFileCipher() : m_table(MakeSecretOrThrow<std::array<uint8_t, kCodeTableSize>>()) {}

bool CodeFileCipher::Load(int tableNumber, std::string_view password) {
    if (tableNumber < 1 || tableNumber > 4) {
        return false;
    }
    const auto source = BuiltInCodeTable(tableNumber);
    std::copy(source.begin(), source.end(), m_table->begin());
    const std::size_t len = std::min(password.size(), kMaxMixedPasswordChars);
    if (len > 0) {
        std::array<uint8_t, kMaxMixedPasswordChars> w{};
        for (std::size_t i = 0; i < len; ++i) {
            w[i] = static_cast<uint8_t>(password[i]);
        }
        for (std::size_t i = 1; i < len; ++i) {
            w[i] = static_cast<uint8_t>(static_cast<uint8_t>(w[i] + w[i - 1]) ^ 0x32);
        }
        for (std::size_t j = 0; j < kCodeTableSize; ++j) {
            (*m_table)[j] ^= w[j % len];
        }
        OPENSSL_cleanse(w.data(), w.size());
    }
    if (tableNumber == 4) {
        TableScramble(*m_table, 3);
    }
    m_position = 0;
    m_running = 0;
    return true;
}

uint32_t CodeFileCipher::TableSum() const {
    uint32_t sum = 0;
    for (uint8_t b : *m_table) {
        sum += b;
    }
    return sum;
}

void CodeFileCipher::Begin(bool runningFromTable) {
    m_position = 0;
    m_running = runningFromTable ? (*m_table)[0] : 0;
}

namespace {

#ifdef __SSE2__
// The running byte over 16 table bytes is the running byte before them plus the inclusive prefix
// sum of the bytes, so a block is done with four shifted additions; the carry to the next block is
// the plain byte sum, which keeps the dependency between blocks to one scalar addition.
std::size_t ApplyBlocks(uint8_t* t, uint8_t* data, std::size_t count, uint8_t& running) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi8(0x64);
    std::size_t i = 0;
    uint32_t r = running;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i prefix = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        prefix = _mm_add_epi8(prefix, _mm_slli_si128(prefix, 2));
        prefix = _mm_add_epi8(prefix, _mm_slli_si128(prefix, 4));
        prefix = _mm_add_epi8(prefix, _mm_slli_si128(prefix, 8));
        const __m128i runningBytes = _mm_add_epi8(prefix, _mm_set1_epi8(static_cast<char>(r)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_xor_si128(v, runningBytes));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_xor_si128(d, _mm_xor_si128(v, mask)));
        const __m128i sums = _mm_sad_epu8(v, zero);
        r += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    running = static_cast<uint8_t>(r);
    return i;
}
#else
std::size_t ApplyBlocks(uint8_t*, uint8_t*, std::size_t, uint8_t&) {
    return 0;
}
#endif

} // namespace

void CodeFileCipher::Apply(uint8_t* data, std::size_t count) {
    uint8_t* table = m_table->data();
    std::size_t pos = m_position;
    uint8_t running = m_running;
    while (count > 0) {
        const std::size_t run = std::min(count, kCodeTableSize - pos);
        uint8_t* t = table + pos;
        for (std::size_t i = ApplyBlocks(t, data, run, running); i < run; ++i) {
            const uint8_t v = t[i];
            running = static_cast<uint8_t>(running + v);
            t[i] = static_cast<uint8_t>(v ^ running);
            data[i] ^= static_cast<uint8_t>(v ^ 0x64);
        }
        data += run;
        count -= run;
        pos += run;
        if (pos == kCodeTableSize) {
            pos = 0;
        }
    }
    m_position = pos;
    m_running = running;
}

void CodeFileCipher::Wipe() {
    OPENSSL_cleanse(m_table->data(), m_table->size());
    m_position = 0;
    m_running = 0;
}

} // namespace tarnwick
