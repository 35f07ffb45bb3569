#include "vtrplus/Hctr2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vtrplus {

namespace {

// Counter blocks are encrypted in pieces of this many blocks from a buffer on the stack.
constexpr std::size_t kPieceBlocks = 256;

void XorBlock(Block& target, const Block& source) {
    for (std::size_t i = 0; i < 16; ++i) {
        target[i] ^= source[i];
    }
}

// XCTR's counter blocks first to first + blocks - 1: the counter, little-endian, added (XOR) to the
// start block.
void FillCounters(uint8_t* stream, uint64_t startLo, uint64_t startHi, uint64_t first, std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i) {
        const uint64_t lo = startLo ^ (first + i);
        std::memcpy(stream + 16 * i, &lo, 8);
        std::memcpy(stream + 16 * i + 8, &startHi, 8);
    }
}

void XorBytes(uint8_t* target, const uint8_t* source, std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        uint64_t a[4];
        uint64_t b[4];
        std::memcpy(a, target + i, 32);
        std::memcpy(b, source + i, 32);
        for (int k = 0; k < 4; ++k) {
            a[k] ^= b[k];
        }
        std::memcpy(target + i, a, 32);
    }
    for (; i < count; ++i) {
        target[i] ^= source[i];
    }
}

#if defined(__x86_64__)
// GCC 12's AVX-512 broadcast intrinsic passes an undefined vector as the unused merge operand, which
// its own uninitialised-value warnings then report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define VTRPLUS_AESNI __attribute__((target("aes,sse4.1")))
#define VTRPLUS_VAES __attribute__((target("aes,sse4.1,avx512f,vaes")))

// VAES: leaf 7, register ECX, bit 9 (not every compiler's feature test knows its name).
bool HasVaes() {
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 9)) != 0;
}

bool WideAesAvailable() {
    // The AVX-512 test also asks whether the system keeps the 512-bit registers.
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("aes") && HasVaes();
    return available;
}

// One step of the AES-256 key schedule: the previous two round keys and the key generation assist
// of the second (its word 3 for even steps, word 2 for odd ones) give the next.
VTRPLUS_AESNI __m128i NextRoundKey(__m128i older, __m128i assist) {
    __m128i shifted = _mm_slli_si128(older, 4);
    older = _mm_xor_si128(older, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    older = _mm_xor_si128(older, shifted);
    shifted = _mm_slli_si128(shifted, 4);
    older = _mm_xor_si128(older, shifted);
    return _mm_xor_si128(older, assist);
}

// The fifteen encryption round keys of AES-256.
VTRPLUS_AESNI void ExpandAes256(const uint8_t* key, std::array<Block, 15>& roundKeys) {
    __m128i keys[15];
    keys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    keys[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    // Even round keys take word 3 of the assist of the key before, with the round constant; odd ones
    // word 2, without.
    const auto even = [](__m128i assist) { return _mm_shuffle_epi32(assist, 0xFF); };
    const auto odd = [](__m128i assist) { return _mm_shuffle_epi32(assist, 0xAA); };
    keys[2] = NextRoundKey(keys[0], even(_mm_aeskeygenassist_si128(keys[1], 0x01)));
    keys[3] = NextRoundKey(keys[1], odd(_mm_aeskeygenassist_si128(keys[2], 0x00)));
    keys[4] = NextRoundKey(keys[2], even(_mm_aeskeygenassist_si128(keys[3], 0x02)));
    keys[5] = NextRoundKey(keys[3], odd(_mm_aeskeygenassist_si128(keys[4], 0x00)));
    keys[6] = NextRoundKey(keys[4], even(_mm_aeskeygenassist_si128(keys[5], 0x04)));
    keys[7] = NextRoundKey(keys[5], odd(_mm_aeskeygenassist_si128(keys[6], 0x00)));
    keys[8] = NextRoundKey(keys[6], even(_mm_aeskeygenassist_si128(keys[7], 0x08)));
    keys[9] = NextRoundKey(keys[7], odd(_mm_aeskeygenassist_si128(keys[8], 0x00)));
    keys[10] = NextRoundKey(keys[8], even(_mm_aeskeygenassist_si128(keys[9], 0x10)));
    keys[11] = NextRoundKey(keys[9], odd(_mm_aeskeygenassist_si128(keys[10], 0x00)));
    keys[12] = NextRoundKey(keys[10], even(_mm_aeskeygenassist_si128(keys[11], 0x20)));
    keys[13] = NextRoundKey(keys[11], odd(_mm_aeskeygenassist_si128(keys[12], 0x00)));
    keys[14] = NextRoundKey(keys[12], even(_mm_aeskeygenassist_si128(keys[13], 0x40)));
    for (std::size_t i = 0; i < 15; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys[i].data()), keys[i]);
    }
    Wipe(keys, sizeof keys);
}

// Encrypts n vectors of four blocks each, round by round across them so that the rounds of one wait
// for no other. The loops over the vectors are unrolled (here and where the vectors are filled and
// used): rolled, GCC keeps the vectors in memory and the key stream costs an eighth more.
template <std::size_t n> VTRPLUS_VAES inline void EncryptVectors(const __m512i (&keys)[15], __m512i (&blocks)[n]) {
#pragma GCC unroll 4
    for (__m512i& block : blocks) {
        block = _mm512_xor_si512(block, keys[0]);
    }
    for (std::size_t r = 1; r < 14; ++r) {
#pragma GCC unroll 4
        for (__m512i& block : blocks) {
            block = _mm512_aesenc_epi128(block, keys[r]);
        }
    }
#pragma GCC unroll 4
    for (__m512i& block : blocks) {
        block = _mm512_aesenclast_epi128(block, keys[14]);
    }
}

// The next four counter blocks.
VTRPLUS_VAES inline __m512i NextCounters(__m512i start, __m512i& counters) {
    const __m512i blocks = _mm512_xor_si512(start, counters);
    counters = _mm512_add_epi64(counters, _mm512_set_epi64(0, 4, 0, 4, 0, 4, 0, 4));
    return blocks;
}

// XCTR on the 512-bit AES instructions: four counter blocks to a vector, four vectors at a time, each
// encrypted and XORed into the data without the key stream ever leaving the registers.
VTRPLUS_VAES void XctrVaes(const std::array<Block, 15>& roundKeys, uint64_t startLo, uint64_t startHi, uint8_t* data,
                           std::size_t count) {
    __m512i keys[15];
    for (std::size_t r = 0; r < 15; ++r) {
        keys[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r].data())));
    }
    const auto lo = static_cast<long long>(startLo);
    const auto hi = static_cast<long long>(startHi);
    const __m512i start = _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
    __m512i counters = _mm512_set_epi64(0, 4, 0, 3, 0, 2, 0, 1);
    // Sixteen blocks at a time, then four, then what is left.
    std::size_t i = 0;
    for (; i + 256 <= count; i += 256) {
        __m512i blocks[4];
#pragma GCC unroll 4
        for (__m512i& block : blocks) {
            block = NextCounters(start, counters);
        }
        EncryptVectors(keys, blocks);
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            uint8_t* at = data + i + 64 * j;
            _mm512_storeu_si512(at, _mm512_xor_si512(_mm512_loadu_si512(at), blocks[j]));
        }
    }
    for (; i + 64 <= count; i += 64) {
        __m512i blocks[1] = {NextCounters(start, counters)};
        EncryptVectors(keys, blocks);
        _mm512_storeu_si512(data + i, _mm512_xor_si512(_mm512_loadu_si512(data + i), blocks[0]));
    }
    if (i < count) {
        // The last blocks, whole or not: through a buffer, wiped after.
        __m512i blocks[1] = {NextCounters(start, counters)};
        EncryptVectors(keys, blocks);
        alignas(64) uint8_t stream[64];
        _mm512_store_si512(stream, blocks[0]);
        XorBytes(data + i, stream, count - i);
        Wipe(stream, sizeof stream);
    }
    Wipe(keys, sizeof keys);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

Block LoadBlock(const uint8_t* p) {
    Block b;
    std::memcpy(b.data(), p, 16);
    return b;
}

} // namespace

struct Aes256Ecb::Impl {
    EVP_CIPHER_CTX* ctx = nullptr;
    ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Aes256Ecb::Aes256Ecb() : m_impl(new (std::nothrow) Impl) {
    if (m_impl) {
        m_impl->ctx = EVP_CIPHER_CTX_new();
    }
}

Aes256Ecb::~Aes256Ecb() = default;

bool Aes256Ecb::Ready() const {
    return m_impl && m_impl->ctx != nullptr;
}

bool Aes256Ecb::SetKey(const uint8_t* key, bool decrypt) {
    if (!Ready() || EVP_CipherInit_ex2(m_impl->ctx, EVP_aes_256_ecb(), key, nullptr, decrypt ? 0 : 1, nullptr) != 1) {
        return false;
    }
    return EVP_CIPHER_CTX_set_padding(m_impl->ctx, 0) == 1;
}

bool Aes256Ecb::Apply(const uint8_t* in, uint8_t* out, std::size_t blocks) {
    if (!Ready()) {
        return false;
    }
    while (blocks > 0) {
        // EVP takes int lengths.
        const std::size_t piece = std::min<std::size_t>(blocks, std::size_t{1} << 26);
        int written = 0;
        if (EVP_CipherUpdate(m_impl->ctx, out, &written, in, static_cast<int>(piece * 16)) != 1 ||
            static_cast<std::size_t>(written) != piece * 16) {
            return false;
        }
        in += piece * 16;
        out += piece * 16;
        blocks -= piece;
    }
    return true;
}

Hctr2::~Hctr2() {
    Wipe(m_l.data(), m_l.size());
    Wipe(m_roundKeys.data(), sizeof m_roundKeys);
}

bool Hctr2::SetKey(const uint8_t* key, ClmulPath path) {
    m_keyed = false;
    if (!m_encrypt.SetKey(key, false) || !m_decrypt.SetKey(key, true)) {
        return false;
    }
    // The hash key is the encrypted zero block, L the encrypted one.
    Block h{};
    Block one{};
    one[0] = 1;
    const ScopedWipe wipe(h, one);
    if (!m_encrypt.Apply(h.data(), h.data(), 1) || !m_encrypt.Apply(one.data(), m_l.data(), 1)) {
        return false;
    }
    m_hash.SetKey(h, path);
    m_wideAes = false;
#if defined(__x86_64__)
    if (m_hash.Path() == ClmulPath::Vpclmul && WideAesAvailable()) {
        ExpandAes256(key, m_roundKeys);
        m_wideAes = true;
    }
#endif
    m_keyed = true;
    return true;
}

Block Hctr2::TweakState(Bytes tweak, bool partial) const {
    // The first block tells the tweak's length in bits and whether the message ends in a partial block.
    Block lengthBlock{};
    uint64_t code = 2 * 8 * static_cast<uint64_t>(tweak.size()) + (partial ? 3 : 2);
    for (std::size_t i = 0; i < 8; ++i) {
        lengthBlock[i] = static_cast<uint8_t>(code >> (8 * i));
    }
    Block state{};
    m_hash.Update(state, lengthBlock.data(), 1);
    const std::size_t whole = tweak.size() / 16;
    m_hash.Update(state, tweak.data(), whole);
    if (tweak.size() % 16 != 0) {
        Block last{};
        std::memcpy(last.data(), tweak.data() + whole * 16, tweak.size() % 16);
        m_hash.Update(state, last.data(), 1);
    }
    return state;
}

Block Hctr2::Hash(const Block& tweakState, const uint8_t* data, std::size_t count) const {
    Block state = tweakState;
    const std::size_t whole = count / 16;
    m_hash.Update(state, data, whole);
    if (count % 16 != 0) {
        Block last{};
        std::memcpy(last.data(), data + whole * 16, count % 16);
        last[count % 16] = 1;
        m_hash.Update(state, last.data(), 1);
    }
    return state;
}

bool Hctr2::Xctr(const Block& start, uint8_t* data, std::size_t count) {
    uint64_t startLo = 0;
    uint64_t startHi = 0;
    std::memcpy(&startLo, start.data(), 8);
    std::memcpy(&startHi, start.data() + 8, 8);
    const ScopedWipe wipe(startLo, startHi);
#if defined(__x86_64__)
    if (m_wideAes) {
        XctrVaes(m_roundKeys, startLo, startHi, data, count);
        return true;
    }
#endif
    alignas(64) uint8_t stream[kPieceBlocks * 16];
    // The key stream: only as much of the buffer is wiped as was used.
    std::size_t used = 0;
    uint64_t counter = 1;
    bool ok = true;
    while (count > 0 && ok) {
        const std::size_t blocks = std::min(kPieceBlocks, (count + 15) / 16);
        FillCounters(stream, startLo, startHi, counter, blocks);
        counter += blocks;
        used = std::max(used, blocks * 16);
        ok = m_encrypt.Apply(stream, stream, blocks);
        const std::size_t bytes = std::min(count, blocks * 16);
        XorBytes(data, stream, bytes);
        data += bytes;
        count -= bytes;
    }
    Wipe(stream, used);
    return ok;
}

bool Hctr2::Encrypt(Bytes tweak, uint8_t* data, std::size_t count) {
    return Transform(m_encrypt, tweak, data, count);
}

bool Hctr2::Decrypt(Bytes tweak, uint8_t* data, std::size_t count) {
    return Transform(m_decrypt, tweak, data, count);
}

// Both directions are the same walk: hash, one block through the cipher, XCTR over the rest, hash
// again. Only the block cipher's direction differs, and the XCTR start (first block in XOR first block
// out XOR L) is symmetric in the two.
bool Hctr2::Transform(Aes256Ecb& cipher, Bytes tweak, uint8_t* data, std::size_t count) {
    if (!m_keyed || count < kMinimum) {
        return false;
    }
    uint8_t* rest = data + 16;
    const std::size_t restSize = count - 16;
    Block tweakState = TweakState(tweak, restSize % 16 != 0);
    Block in = LoadBlock(data);
    Block out{};
    Block s{};
    const ScopedWipe wipe(tweakState, in, out, s);
    XorBlock(in, Hash(tweakState, rest, restSize));
    if (!cipher.Apply(in.data(), out.data(), 1)) {
        return false;
    }
    s = in;
    XorBlock(s, out);
    XorBlock(s, m_l);
    if (!Xctr(s, rest, restSize)) {
        return false;
    }
    XorBlock(out, Hash(tweakState, rest, restSize));
    std::memcpy(data, out.data(), 16);
    return true;
}

} // namespace vtrplus
