#include "ciphers/CodeFile.h"

#include <algorithm>
#include <cstring>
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

// The xor of the bytes p[0, count).
uint8_t XorOf(const uint8_t* p, std::size_t count) {
    std::size_t i = 0;
    uint8_t sum = 0;
#ifdef __SSE2__
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        acc = _mm_xor_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    for (const uint8_t lane : lanes) {
        sum ^= lane;
    }
#endif
    for (; i < count; ++i) {
        sum ^= p[i];
    }
    return sum;
}

// p[i] ^= the low byte of i, for i in [0, count).
void XorIndex(uint8_t* p, std::size_t count) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i step = _mm_set1_epi8(16);
    __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (; i + 16 <= count; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), index));
        index = _mm_add_epi8(index, step);
    }
#endif
    for (; i < count; ++i) {
        p[i] ^= static_cast<uint8_t>(i);
    }
}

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

// A pass of pair steps over t[0..last] moves every byte one place to the front, its old place's
// predecessor index xored in (t[j-1] = t[j] ^ (j-1)), and carries the xor of all of them to
// t[last]. Done as a whole, each pass is three vector sweeps instead of a byte chain.
void TableScramble(std::span<uint8_t> table, int rounds) {
    const std::size_t n = table.size();
    if (n < 2) {
        return;
    }
    uint8_t* t = table.data();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const std::size_t last = n - 1 - k;
            const uint8_t carried = XorOf(t, last + 1);
            std::memmove(t, t + 1, last);
            XorIndex(t, last);
            t[last] = carried;
        }
    }
}

// The inverse pass over b[0..m] walks down: every byte moves one place to the back with its index
// xored in (b[i+1] = b[i] ^ i), and b[0] takes the xor of the old bytes and of those indices.
void ChunkUnscramble(std::span<uint8_t> chunk, int rounds) {
    const std::size_t n = chunk.size();
    if (n <= 1 || rounds <= 0) {
        return;
    }
    uint8_t* b = chunk.data();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t e = n - 1; e-- > 0;) {
            const std::size_t m = n - 1 - e;
            const uint8_t first = static_cast<uint8_t>(XorOf(b, m + 1) ^ XorOfIndices(m));
            std::memmove(b + 1, b, m);
            XorIndex(b + 1, m);
            b[0] = first;
        }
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
