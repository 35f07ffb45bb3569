/*
 * Turns a password into a 16-byte working key and wraps plaintext chunks for three block methods.
 * BFish and TDes keys come from PiDigest, which is a 256-byte ring seeded from the pi tables,
 * stirred by the input and finished by the PiMixCipher Feistel cipher; AES keys come from MD5.
 * ChunkSealer turns n plaintext bytes into a random start block, the whole data blocks and a
 * closing block holding the leftover bytes and a marker, all chained in CBC from a zero chaining
 * value; OpenChunk reverses this and reads the byte count back from the marker. On x86-64 with AES
 * instructions, runs of eight full AES chunks are sealed side by side. SelfTestBlockCiphers pins
 * known answers and checks a round trip for each method.
 */
#include "ciphers/BlockCiphers.h"

#include "base/Format.h"
#include "ciphers/PiTables.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
// Defined only on x86-64. It switches on the eight-lane AES path; on other targets SealChunks
// seals one chunk at a time.
#define TARNWICK_AES_LANES 1
#endif

namespace tarnwick {
namespace {

// Assembles the bytes explicitly, so the result is little-endian on any host.
uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Inverse of LoadLe32: the lowest byte goes first.
void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Mixes four 32-bit words in place by add, xor and shift, with all sums wrapping modulo 2^32. It
// serves as the round function of PiMixCipher and stirs the key of PiDigestState.
void Mix128(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    d += a;
    a += d;
    d ^= d >> 7;
    c += d;
    d += c;
    c ^= c << 13;
    b += c;
    c += b;
    b ^= b >> 17;
    a += b;
    b += a;
    a ^= a << 9;
    d += a;
    a += d;
    d ^= d >> 3;
    c += d;
    d += c;
    c ^= c << 7;
    b += c;
    c += b;
    b ^= a >> 15;
    a += b;
    b += a;
    a ^= a << 11;
}

// The 16-byte block cipher that finishes PiDigest (encryption only is ever needed).
class PiMixCipher {
public:
    // Rounds are clamped to 4..16. Each of the four tweak constants runs eight mixing repeats over
    // the 16 key bytes and yields 8 words, giving 32 words, two per round. With 8 rounds only
    // m_words[0..15] are read.
    PiMixCipher(const uint8_t* key, int rounds) : m_rounds(std::clamp(rounds, 4, 16)) {
        const uint32_t k0 = LoadLe32(key);
        const uint32_t k1 = LoadLe32(key + 4);
        const uint32_t k2 = LoadLe32(key + 8);
        const uint32_t k3 = LoadLe32(key + 12);
        static constexpr uint32_t kTweaks[4] = {0x55555555, 0xAAAAAAAA, 0x33333333, 0xCCCCCCCC};
        for (int i = 0; i < 4; ++i) {
            const uint32_t t = kTweaks[i];
            uint32_t a = k0, b = t, c = k1, d = t, e = k2, f = t, g = k3, h = t;
            for (int repeat = 0; repeat < 8; ++repeat) {
                a ^= b << 11;
                d += a;
                b += c;
                b ^= c >> 2;
                e += b;
                c += d;
                c ^= d << 8;
                f += c;
                d += e;
                d ^= e >> 16;
                g += d;
                e += f;
                e ^= f << 10;
                h += e;
                f += g;
                f ^= g >> 4;
                a += f;
                g += h;
                g ^= h << 8;
                b += g;
                h += a;
                h ^= a >> 9;
                c += h;
                a += b;
            }
            const uint32_t words[8] = {a, b, c, d, e, f, g, h};
            std::copy(std::begin(words), std::end(words), m_words.begin() + 8 * i);
        }
    }
    // The words are derived from the key, so they are wiped on destruction.
    ~PiMixCipher() { OPENSSL_cleanse(m_words.data(), sizeof(m_words)); }
    PiMixCipher(const PiMixCipher&) = delete;
    PiMixCipher& operator=(const PiMixCipher&) = delete;

    // A Feistel network over two 64-bit halves: l0/l1 form the left half and r0/r1 the right. Each
    // round feeds the left half and two round words through Mix128 twice, xors the result into the
    // right half, then swaps the halves.
    void EncryptBlock(uint8_t* block) const {
        uint32_t l0 = LoadLe32(block);
        uint32_t l1 = LoadLe32(block + 4);
        uint32_t r0 = LoadLe32(block + 8);
        uint32_t r1 = LoadLe32(block + 12);
        for (int j = 0; j < m_rounds; ++j) {
            uint32_t a = m_words[2 * j + 1];
            uint32_t b = l1;
            uint32_t c = m_words[2 * j];
            uint32_t d = l0;
            Mix128(a, b, c, d);
            std::swap(a, c);
            std::swap(b, d);
            Mix128(a, b, c, d);
            const uint32_t t0 = c ^ d ^ r0;
            const uint32_t t1 = a ^ b ^ r1;
            r0 = l0;
            r1 = l1;
            l0 = t0;
            l1 = t1;
        }
        // The halves are written right first, which undoes the swap of the last round.
        StoreLe32(block, r0);
        StoreLe32(block + 4, r1);
        StoreLe32(block + 8, l0);
        StoreLe32(block + 12, l1);
    }

private:
    // Two words per round for the largest allowed count of 16 rounds.
    std::array<uint32_t, 32> m_words{};
    int m_rounds;
};

// The ring size also caps how many bytes PiDigest can return.
constexpr std::size_t kRingSize = 256;

class PiDigestState {
public:
    PiDigestState() {
        // The ring starts as pi's first 256 fraction bytes: the P-array, then the start of S-box 0.
        std::size_t at = 0;
        // Writes a word big-endian. The ring holds whole words, so it fills exactly at a word
        // boundary.
        auto put = [&](uint32_t w) {
            for (int shift = 24; shift >= 0 && at < kRingSize; shift -= 8) {
                m_ring[at++] = static_cast<uint8_t>(w >> shift);
            }
        };
        for (uint32_t w : kPiP) {
            put(w);
        }
        for (std::size_t i = 0; at < kRingSize; ++i) {
            put(kPiS[0][i]);
        }
        // The key absorbs input through its first eight bytes only; the other eight change only
        // through the mixing in Feed.
        m_key.fill(0x55);
    }
    ~PiDigestState() {
        OPENSSL_cleanse(m_ring.data(), m_ring.size());
        OPENSSL_cleanse(m_key.data(), m_key.size());
    }
    PiDigestState(const PiDigestState&) = delete;
    PiDigestState& operator=(const PiDigestState&) = delete;

    // Each byte is xored into the ring at a rotating position and into the key at m_keyPos.
    void Feed(uint8_t c) {
        m_ring[m_ringPos] ^= c;
        // The position wraps, so input longer than 256 bytes is xored in again from the start: the
        // 257th byte lands on m_ring[0].
        m_ringPos = (m_ringPos + 1) % kRingSize;
        m_key[m_keyPos++] ^= c;
        // After every eighth fed byte, the whole 16-byte key is mixed four times.
        if (m_keyPos == 8) {
            uint32_t a = LoadLe32(&m_key[0]);
            uint32_t b = LoadLe32(&m_key[4]);
            uint32_t c2 = LoadLe32(&m_key[8]);
            uint32_t d = LoadLe32(&m_key[12]);
            for (int i = 0; i < 4; ++i) {
                Mix128(a, b, c2, d);
            }
            // The words go back in reverse order, d first.
            StoreLe32(&m_key[0], d);
            StoreLe32(&m_key[4], c2);
            StoreLe32(&m_key[8], b);
            StoreLe32(&m_key[12], a);
            m_keyPos = 0;
        }
    }

    // Mutates the state, so it is called once per digest.
    void Finish(std::span<uint8_t> out) {
        static constexpr uint8_t kPad[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        // padLength is 8 when m_keyPos is 0, so at least one padding byte is always fed. For
        // "abc", m_keyPos is 3, so 0x01 and four zeros are fed, which completes the group and
        // mixes the key. The padding also enters the ring.
        const std::size_t padLength = 8 - m_keyPos;
        for (std::size_t i = 0; i < padLength; ++i) {
            Feed(kPad[i]);
        }
        // The 256-byte ring is encrypted as sixteen independent 16-byte blocks under an 8-round
        // cipher keyed by the final key.
        const PiMixCipher cipher(m_key.data(), 8);
        for (std::size_t block = 0; block < kRingSize; block += 16) {
            cipher.EncryptBlock(&m_ring[block]);
        }
        std::copy_n(m_ring.begin(), std::min(out.size(), kRingSize), out.begin());
    }

private:
    std::array<uint8_t, kRingSize> m_ring{};
    std::array<uint8_t, 16> m_key{};
    std::size_t m_ringPos = 0;
    std::size_t m_keyPos = 0;
};

// Native byte order through memcpy, with no alignment demand. These values are only xored and
// stored back, so host byte order does not change the resulting bytes.
uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void Store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// The marker's random bits stay random; only the flag (bit 0) and, when set, the count field above it
// carry meaning. The count field is 3 bits wide for B = 8 and 4 bits for B = 16.
uint8_t TailMarker(uint8_t random, std::size_t r, std::size_t blockSize) {
    // With nothing left over, only bit 0 is cleared and the other seven bits stay random.
    if (r == 0) {
        return static_cast<uint8_t>(random & 0xFE);
    }
    // The count field sits at bits 1..3 for B = 8 (r up to 7) and at bits 1..4 for B = 16 (r up to
    // 15). For r = 5, B = 8 and random 0x3C, the marker is 0x30 | 0x0A | 1 = 0x3B.
    const uint8_t highMask = blockSize == 8 ? 0xF0 : 0xE0;
    return static_cast<uint8_t>((random & highMask) | (r << 1) | 1);
}

// Any method other than these three throws, so a ChunkSealer cannot be built for it.
std::size_t BlockSizeOf(int method) {
    switch (method) {
    case kMethodBFish:
    case kMethodTDes:
        return 8;
    case kMethodAes:
        return 16;
    default:
        throw std::invalid_argument("no sealed chunks for method " + std::to_string(method));
    }
}

#ifdef TARNWICK_AES_LANES

// Only these functions are compiled for AES and SSE4.1. They may run only after AesInstructions()
// returns true.
#define TARNWICK_AESNI __attribute__((target("aes,sse4.1")))

// Eight chunks per pass. Ten rounds means AES-128.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kAesRounds = 10;

bool AesInstructions() {
    // The CPU check runs once; the function-local static caches the answer.
    static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return available;
}

// One AES-128 key expansion step. Rcon is a template argument because the key-generation
// instruction needs a constant. The three shifted xors make each word the xor of itself and all
// words before it.
template <int Rcon> TARNWICK_AESNI inline __m128i NextRoundKey(__m128i key) {
    const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, Rcon), 0xFF);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

// Fills eleven round keys, index 0 being the key itself.
TARNWICK_AESNI void ExpandAes128(const uint8_t* key, __m128i* roundKeys) {
    roundKeys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    roundKeys[1] = NextRoundKey<0x01>(roundKeys[0]);
    roundKeys[2] = NextRoundKey<0x02>(roundKeys[1]);
    roundKeys[3] = NextRoundKey<0x04>(roundKeys[2]);
    roundKeys[4] = NextRoundKey<0x08>(roundKeys[3]);
    roundKeys[5] = NextRoundKey<0x10>(roundKeys[4]);
    roundKeys[6] = NextRoundKey<0x20>(roundKeys[5]);
    roundKeys[7] = NextRoundKey<0x40>(roundKeys[6]);
    roundKeys[8] = NextRoundKey<0x80>(roundKeys[7]);
    roundKeys[9] = NextRoundKey<0x1B>(roundKeys[8]);
    roundKeys[10] = NextRoundKey<0x36>(roundKeys[9]);
}

// Eight sealed chunks at once, each its start block, q data blocks and its closing block in CBC from a
// zero chaining value under its own key. One chunk's blocks wait on each other; eight chunks keep the
// AES units busy. In place without moving the data: a plaintext block is loaded before the sealed
// block that follows the start block lands on it.
TARNWICK_AESNI void SealAesLanes(const std::array<uint8_t, 16>* keys, uint8_t* const* buffers,
                                 const uint8_t (*starts)[16], const uint8_t (*closings)[16], std::size_t q) {
    __m128i roundKeys[kLanes][kAesRounds + 1];
    __m128i chain[kLanes];
    __m128i next[kLanes];
    // Each lane gets its own key schedule, a zero chain and the start block as its first input.
    for (std::size_t l = 0; l < kLanes; ++l) {
        ExpandAes128(keys[l].data(), roundKeys[l]);
        chain[l] = _mm_setzero_si128();
        next[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(starts[l]));
    }
    // Step j seals block j of the output: 0 is the start block, 1..q the data and q+1 the closing
    // block. Output j lands on buffers[l] + 16j, so each buffer needs 16(q+2) bytes.
    for (std::size_t j = 0; j < q + 2; ++j) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (std::size_t l = 0; l < kLanes; ++l) {
            x[l] = _mm_xor_si128(_mm_xor_si128(next[l], chain[l]), roundKeys[l][0]);
            // Step j loads data block j, the input of step j+1, from the very slot its sealed
            // output overwrites just below. At j = q the closing block is loaded; the load at the
            // last step goes unused.
            const uint8_t* following = j < q ? buffers[l] + 16 * j : closings[l];
            next[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(following));
        }
        // Rounds run lane by lane, so eight independent AES operations are in flight at once.
        for (std::size_t r = 1; r < kAesRounds; ++r) {
#pragma GCC unroll 8
            for (std::size_t l = 0; l < kLanes; ++l) {
                x[l] = _mm_aesenc_si128(x[l], roundKeys[l][r]);
            }
        }
#pragma GCC unroll 8
        for (std::size_t l = 0; l < kLanes; ++l) {
            chain[l] = _mm_aesenclast_si128(x[l], roundKeys[l][kAesRounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buffers[l] + 16 * j), chain[l]);
        }
    }
    // Wipes the key schedules and the last loaded input, which is the closing block.
    OPENSSL_cleanse(roundKeys, sizeof(roundKeys));
    OPENSSL_cleanse(next, sizeof(next));
}

#endif // TARNWICK_AES_LANES

} // namespace

// The output length is min(size, 256); size 0 gives an empty vector.
std::vector<uint8_t> PiDigest(std::span<const uint8_t> data, std::size_t size) {
    PiDigestState state;
    for (uint8_t c : data) {
        state.Feed(c);
    }
    std::vector<uint8_t> out(std::min(size, kRingSize));
    state.Finish(out);
    return out;
}

// BFish and TDes take the 16-byte PiDigest of the password; AES takes its MD5. Other methods
// throw.
std::array<uint8_t, 16> DeriveKey(int method, std::string_view password) {
    std::array<uint8_t, 16> key{};
    const auto* bytes = reinterpret_cast<const uint8_t*>(password.data());
    if (method == kMethodBFish || method == kMethodTDes) {
        std::vector<uint8_t> digest = PiDigest({bytes, password.size()}, key.size());
        std::copy(digest.begin(), digest.end(), key.begin());
        OPENSSL_cleanse(digest.data(), digest.size());
        return key;
    }
    if (method == kMethodAes) {
        unsigned int length = 0;
        // The length check makes sure the digest filled all 16 bytes.
        if (EVP_Digest(bytes, password.size(), key.data(), &length, EVP_md5(), nullptr) != 1 || length != key.size()) {
            throw std::runtime_error("MD5 is not available");
        }
        return key;
    }
    throw std::invalid_argument("no working key for method " + std::to_string(method));
}

// Starts from the pi P-array. Entry i is xored with the big-endian key word at byte 4i mod 16 (0,
// 4, 8, 12, 0, ...), so k + 3 never passes byte 15.
BFishBlock::BFishBlock(const std::array<uint8_t, 16>& key) : m_p(kPiP) {
    for (std::size_t i = 0; i < m_p.size(); ++i) {
        const std::size_t k = (4 * i) % key.size();
        m_p[i] ^= static_cast<uint32_t>(key[k]) << 24 | static_cast<uint32_t>(key[k + 1]) << 16 |
                  static_cast<uint32_t>(key[k + 2]) << 8 | key[k + 3];
    }
    // even and odd hold the xor of all even-indexed and all odd-indexed entries.
    uint32_t even = 0;
    uint32_t odd = 0;
    for (std::size_t i = 0; i < m_p.size(); i += 2) {
        even ^= m_p[i];
        odd ^= m_p[i + 1];
    }
    // Each encryption of the expansion is (L ^ even, R ^ odd) under the P-array as it stands; the
    // S-box half of the expansion leaves P alone and so cannot change the block function.
    uint32_t l = 0;
    uint32_t r = 0;
    // Each step encrypts the previous (l, r) and replaces one pair of entries. even ^= old ^ new
    // keeps even equal to the xor of the current even entries, and odd likewise, as the next
    // encryption needs.
    for (std::size_t i = 0; i < m_p.size(); i += 2) {
        l ^= even;
        r ^= odd;
        even ^= m_p[i] ^ l;
        odd ^= m_p[i + 1] ^ r;
        m_p[i] = l;
        m_p[i + 1] = r;
    }
    // The final xors form the mask, stored little-endian.
    StoreLe32(&m_mask[0], even);
    StoreLe32(&m_mask[4], odd);
}

BFishBlock::~BFishBlock() {
    OPENSSL_cleanse(m_p.data(), sizeof(m_p));
    OPENSSL_cleanse(m_mask.data(), m_mask.size());
}

// The whole block function is an xor with the mask, so Decrypt is the same call.
void BFishBlock::Encrypt(std::span<uint8_t, 8> block) const {
    for (std::size_t i = 0; i < 8; ++i) {
        block[i] ^= m_mask[i];
    }
}

void BFishBlock::Decrypt(std::span<uint8_t, 8> block) const {
    Encrypt(block);
}

struct ChunkSealer::Impl {
    int method = 0;
    std::size_t blockSize = 0;
    // Fetched and allocated once per sealer for TDes and AES; both stay null for BFish.
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    // An optional injected source. When it is empty, the pool is filled by RAND_bytes.
    RandomFill random;
    // Random bytes are drawn in bulk: one generator call per chunk would cost a noticeable share of a
    // fast cipher's time.
    std::array<uint8_t, 1024> pool{};
    // Starts full-used, so the first draw fills the pool.
    std::size_t poolUsed = pool.size();

    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        OPENSSL_cleanse(pool.data(), pool.size());
    }

    // Draws n bytes across refills. Asking for 40 bytes with 1000 used takes the last 24, refills,
    // then takes 16. A failing RAND_bytes throws.
    void Random(uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (poolUsed == pool.size()) {
                if (random) {
                    random(pool);
                } else if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
                    throw std::runtime_error("the random generator failed");
                }
                poolUsed = 0;
            }
            const std::size_t take = std::min(n, pool.size() - poolUsed);
            std::memcpy(out, &pool[poolUsed], take);
            poolUsed += take;
            out += take;
            n -= take;
        }
    }

    // CBC over whole blocks in place, re-keying the context that stays allocated for the run.
    void Cbc(const std::array<uint8_t, 16>& key, const uint8_t* iv, bool encrypt, uint8_t* data, std::size_t length) {
        // Padding is off, so length must be a whole number of blocks; any shortfall in output
        // throws.
        int produced = 0;
        // Re-initialising keeps the context's no-padding setting.
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
            EVP_CipherUpdate(ctx, data, &produced, data, static_cast<int>(length)) != 1 ||
            static_cast<std::size_t>(produced) != length) {
            throw std::runtime_error("the block cipher failed");
        }
    }

    // Output layout: start block, q data blocks, closing block, 8(q+2) bytes in all. For n = 20: q
    // = 2, r = 4, and 32 bytes are written, so the buffer needs n + 16 bytes of room.
    std::size_t SealBFish(const std::array<uint8_t, 16>& key, uint8_t* buffer, std::size_t n) {
        const BFishBlock block(key);
        const uint64_t mask = Load64(block.Mask().data());
        const std::size_t q = n / 8;
        const std::size_t r = n % 8;
        uint8_t start[8];
        Random(start, 8);
        uint8_t closing[8];
        // The r leftover bytes open the closing block, random filler completes it, and its last
        // byte becomes the marker.
        std::memcpy(closing, buffer + 8 * q, r);
        Random(closing + r, 8 - r);
        closing[7] = TailMarker(closing[7], r, 8);
        // One pass without moving the data: every block is read before the sealed block lands on it.
        uint64_t chain = Load64(start) ^ mask;
        // Data block 0 is read before the start block's sealed value overwrites it.
        uint64_t pending = q > 0 ? Load64(buffer) : 0;
        Store64(buffer, chain);
        for (std::size_t i = 0; i < q; ++i) {
            const uint64_t plain = pending;
            if (i + 1 < q) {
                pending = Load64(buffer + 8 * (i + 1));
            }
            chain ^= plain ^ mask;
            Store64(buffer + 8 * (i + 1), chain);
        }
        chain ^= Load64(closing) ^ mask;
        Store64(buffer + 8 * (q + 1), chain);
        // The closing block held plaintext, so it is wiped.
        OPENSSL_cleanse(closing, sizeof(closing));
        return 8 * (q + 2);
    }

    // Plaintext block i-1 = sealed(i) ^ mask ^ sealed(i-1), written one block lower. The start
    // block is dropped, and the last output is the closing block with the marker.
    void OpenBFish(const std::array<uint8_t, 16>& key, uint8_t* buffer, std::size_t blocks) {
        const BFishBlock block(key);
        const uint64_t mask = Load64(block.Mask().data());
        uint64_t previous = Load64(buffer);
        for (std::size_t i = 1; i < blocks; ++i) {
            const uint64_t sealed = Load64(buffer + 8 * i);
            Store64(buffer + 8 * (i - 1), sealed ^ mask ^ previous);
            previous = sealed;
        }
    }
};

// An empty fill means RAND_bytes supplies the random bytes.
ChunkSealer::ChunkSealer(int method) : ChunkSealer(method, RandomFill{}) {}

// BlockSizeOf throws for unsupported methods before any OpenSSL object is made. BFish needs none.
ChunkSealer::ChunkSealer(int method, RandomFill random) : m_impl(std::make_unique<Impl>()) {
    m_impl->method = method;
    m_impl->blockSize = BlockSizeOf(method);
    m_impl->random = std::move(random);
    if (method == kMethodBFish) {
        return;
    }
    // TDes uses the two-key DES-EDE in CBC, which takes the 16-byte working key.
    const char* name = method == kMethodTDes ? "DES-EDE-CBC" : "AES-128-CBC";
    m_impl->cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    m_impl->ctx = EVP_CIPHER_CTX_new();
    // The key and IV lengths are checked against the 16-byte key and the block size. The context
    // is bound to the cipher without a key and padding is turned off once; Cbc later supplies only
    // key and IV.
    if (m_impl->cipher == nullptr || m_impl->ctx == nullptr || EVP_CIPHER_get_key_length(m_impl->cipher) != 16 ||
        EVP_CIPHER_get_iv_length(m_impl->cipher) != static_cast<int>(m_impl->blockSize) ||
        EVP_CipherInit_ex(m_impl->ctx, m_impl->cipher, nullptr, nullptr, nullptr, 1) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_impl->ctx, 0) != 1) {
        throw std::runtime_error(std::string("OpenSSL does not provide ") + name);
    }
}

ChunkSealer::~ChunkSealer() = default;

std::size_t ChunkSealer::BlockSize() const {
    return m_impl->blockSize;
}

// The plaintext limit comes from the writer's chunk size for the method.
std::size_t ChunkSealer::PlainChunkSize() const {
    return WriterChunkSize(m_impl->method);
}

// The buffer must hold n + 2b bytes. For AES with n = 100: q = 6, r = 4, and 128 bytes are sealed.
// The data moves to 16..115, the closing block starts at 112 with four data bytes, random fills
// 116..126, and byte 127 is the marker.
std::size_t ChunkSealer::SealChunk(const std::array<uint8_t, 16>& key, uint8_t* buffer, std::size_t n) {
    if (n > PlainChunkSize()) {
        throw std::length_error("chunk larger than the method's plaintext chunk");
    }
    Impl& s = *m_impl;
    if (s.method == kMethodBFish) {
        return s.SealBFish(key, buffer, n);
    }
    const std::size_t b = s.blockSize;
    const std::size_t q = n / b;
    const std::size_t r = n % b;
    const std::size_t sealed = b * (q + 2);
    // With the start block in front, the whole chunk is one CBC run from a zero chaining value: the
    // first output block is then the start block encrypted alone.
    std::memmove(buffer + b, buffer, n);
    s.Random(buffer, b);
    uint8_t* closing = buffer + b * (q + 1);
    s.Random(closing + r, b - r);
    closing[b - 1] = TailMarker(closing[b - 1], r, b);
    static constexpr uint8_t kZeroIv[16] = {};
    s.Cbc(key, kZeroIv, true, buffer, sealed);
    return sealed;
}

// counts holds each plaintext length on entry and the sealed length on return; keys, buffers and
// counts run in parallel.
void ChunkSealer::SealChunks(std::span<const std::array<uint8_t, 16>> keys, std::span<uint8_t* const> buffers,
                             std::span<std::size_t> counts) {
    std::size_t i = 0;
#ifdef TARNWICK_AES_LANES
    Impl& s = *m_impl;
    const std::size_t full = PlainChunkSize();
    // True when eight consecutive chunks starting at first all have the full plaintext length.
    auto fullLanesAt = [&](std::size_t first) {
        return first + kLanes <= buffers.size() && std::all_of(counts.begin() + first, counts.begin() + first + kLanes,
                                                               [full](std::size_t n) { return n == full; });
    };
    if (s.method == kMethodAes && AesInstructions()) {
        uint8_t starts[kLanes][16];
        uint8_t closings[kLanes][16];
        while (i < buffers.size()) {
            // Anything outside a run of eight full chunks is sealed alone. Ten full chunks go as
            // lanes 0..7, then 8 and 9 singly.
            if (!fullLanesAt(i)) {
                counts[i] = SealChunk(keys[i], buffers[i], counts[i]);
                ++i;
                continue;
            }
            // A full chunk has no remaining bytes: its closing block is filler and the marker alone.
            for (std::size_t l = 0; l < kLanes; ++l) {
                s.Random(starts[l], 16);
                s.Random(closings[l], 16);
                closings[l][15] = TailMarker(closings[l][15], 0, 16);
            }
            // full / 16 is q. The lanes write the same layout as SealChunk: start block at offset
            // 0 and closing block last.
            SealAesLanes(&keys[i], &buffers[i], starts, closings, full / 16);
            // 16(q + 2) = full + 32, the size SealChunk returns for a full chunk.
            std::fill(counts.begin() + i, counts.begin() + i + kLanes, full + 32);
            i += kLanes;
        }
        OPENSSL_cleanse(closings, sizeof(closings));
        return;
    }
#endif
    for (; i < buffers.size(); ++i) {
        counts[i] = SealChunk(keys[i], buffers[i], counts[i]);
    }
}

std::optional<std::size_t> ChunkSealer::OpenChunk(const std::array<uint8_t, 16>& key, ChunkVariant variant,
                                                  uint8_t* buffer, std::size_t m) {
    // m above the chunk buffer size throws. Trailing bytes beyond whole blocks are ignored.
    if (m > kChunkBufferSize) {
        throw std::length_error("sealed piece larger than the chunk buffer");
    }
    Impl& s = *m_impl;
    const std::size_t b = s.blockSize;
    const std::size_t blocks = m / b;
    // Below two blocks there is no start or closing block to read, so nothing is returned.
    if (blocks < 2) {
        return std::nullopt;
    }
    if (s.method == kMethodBFish) {
        s.OpenBFish(key, buffer, blocks);
    } else {
        // The start block's sealed value is the chaining value of the first data block.
        uint8_t iv[16];
        std::memcpy(iv, buffer, b);
        // The rest moves down one block and is decrypted in place, which leaves the data blocks
        // followed by the closing block.
        std::memmove(buffer, buffer + b, b * (blocks - 1));
        s.Cbc(key, iv, false, buffer, b * (blocks - 1));
    }
    // The marker is the last byte of the closing block.
    const uint8_t marker = buffer[b * (blocks - 1) - 1];
    std::size_t count = 0;
    if (variant == ChunkVariant::Outdated) {
        // In outdated chunks the whole marker byte is the count, capped at b - 1.
        count = std::min<std::size_t>(marker, b - 1);
    } else if (marker & 1) {
        // In current chunks the count is read only when the flag is set. For AES with marker 0x29,
        // (0x29 >> 1) & 15 = 4, so 128 sealed bytes open to 96 + 4 = 100.
        count = (marker >> 1) & (b - 1);
    }
    return b * (blocks - 2) + count;
}

// Any exception raised while testing counts as failure.
bool SelfTestBlockCiphers() {
    try {
        auto bytesOf = [](std::string_view s) {
            return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        };
        // The start block a sealer draws first is encrypted alone: with a chosen start block the
        // first sealed block is a known answer of the raw block function.
        auto firstSealedBlock = [](int method, const std::array<uint8_t, 16>& key, const std::vector<uint8_t>& plain) {
            // The injected fill puts plain at the front of the pool and zeros after it, so the
            // start block is plain and the closing filler is zero.
            ChunkSealer sealer(method, [&plain](std::span<uint8_t> out) {
                std::fill(out.begin(), out.end(), uint8_t{0});
                std::copy(plain.begin(), plain.end(), out.begin());
            });
            std::array<uint8_t, kChunkBufferSize> buffer{};
            // With n = 0 nothing of the buffer's own data is sealed; only the start and closing
            // blocks are written.
            sealer.SealChunk(key, buffer.data(), 0);
            return std::vector<uint8_t>(buffer.begin(), buffer.begin() + plain.size());
        };
        const std::vector<uint8_t> abcDigest = {0x2a, 0xa1, 0x7b, 0xaa, 0x76, 0xa4, 0xc4, 0xcd,
                                                0x4b, 0x73, 0xa5, 0xf9, 0x34, 0xb4, 0xcc, 0x1a};
        // Pins the digest of "abc" and two table entries, so a change to PiDigest or the tables
        // fails the test.
        if (PiDigest(bytesOf("abc"), 16) != abcDigest || kPiP[0] != 0x243F6A88 || kPiS[3][255] != 0x3AC372E6) {
            return false;
        }
        const std::array<uint8_t, 16> md5Abc = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
        // Checks that the AES working key is the MD5 of the password.
        if (DeriveKey(kMethodAes, "abc") != md5Abc) {
            return false;
        }
        std::array<uint8_t, 16> aesKey{};
        for (std::size_t i = 0; i < aesKey.size(); ++i) {
            aesKey[i] = static_cast<uint8_t>(i);
        }
        const std::vector<uint8_t> aesPlain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        const std::vector<uint8_t> aesCipher = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
        if (firstSealedBlock(kMethodAes, aesKey, aesPlain) != aesCipher) {
            return false;
        }
        std::array<uint8_t, 16> desKey{};
        // The first eight key bytes are zero and the last eight are 0xFF.
        std::fill(desKey.begin() + 8, desKey.end(), uint8_t{0xFF});
        const std::vector<uint8_t> desCipher = {0x92, 0x95, 0xB5, 0x9B, 0xB3, 0x84, 0x73, 0x6E};
        if (firstSealedBlock(kMethodTDes, desKey, std::vector<uint8_t>(8, 0)) != desCipher) {
            return false;
        }
        // BFishBlock under the zero key, pinned: containers of method 2 depend on this mask.
        const std::array<uint8_t, 8> zeroKeyMask = {0x7d, 0x7e, 0xb5, 0x69, 0x24, 0x69, 0xe7, 0x8e};
        const std::array<uint8_t, 16> zeroKey{};
        if (BFishBlock(zeroKey).Mask() != zeroKeyMask) {
            return false;
        }
        std::array<uint8_t, kChunkBufferSize> buffer{};
        // Round trip of 100 bytes for each method: 112 sealed bytes for BFish and TDes, 128 for
        // AES, using the same test key.
        for (int method : {kMethodBFish, kMethodTDes, kMethodAes}) {
            ChunkSealer sealer(method);
            for (std::size_t i = 0; i < 100; ++i) {
                buffer[i] = static_cast<uint8_t>(i * 7);
            }
            const std::size_t sealed = sealer.SealChunk(aesKey, buffer.data(), 100);
            const auto opened = sealer.OpenChunk(aesKey, ChunkVariant::Current, buffer.data(), sealed);
            if (!opened || *opened != 100) {
                return false;
            }
            for (std::size_t i = 0; i < 100; ++i) {
                if (buffer[i] != static_cast<uint8_t>(i * 7)) {
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tarnwick
