#include "vtrplus/Polyval.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VTRPLUS_X86 1
#endif

namespace vtrplus {

namespace {

// x^127 + x^126 + x^121 as the high half of a 128-bit value: the part of the polynomial that the
// Montgomery reduction multiplies by.
constexpr uint64_t kReductionConstant = 0xC200000000000000ULL;

struct U128 {
    uint64_t lo = 0;
    uint64_t hi = 0;
};

U128 Load(const uint8_t* p) {
    U128 v;
    std::memcpy(&v.lo, p, 8);
    std::memcpy(&v.hi, p + 8, 8);
    return v;
}

void Store(uint8_t* p, U128 v) {
    std::memcpy(p, &v.lo, 8);
    std::memcpy(p + 8, &v.hi, 8);
}

// Zeroes a local that held a power of the hash key; the volatile stores cannot be dropped as dead.
void WipeLocal(U128& v) {
    volatile uint64_t* words = &v.lo;
    words[0] = 0;
    volatile uint64_t* high = &v.hi;
    high[0] = 0;
}

constexpr std::size_t kPowers = PolyvalKey::kPowers;
using Powers = std::array<Block, kPowers>;

// Carry-less 64x64 multiplication without data-dependent branches.
U128 SoftClmul(uint64_t a, uint64_t b) {
    U128 r;
    for (int i = 0; i < 64; ++i) {
        const uint64_t mask = 0 - ((b >> i) & 1);
        r.lo ^= (a << i) & mask;
        if (i != 0) {
            r.hi ^= (a >> (64 - i)) & mask;
        }
    }
    return r;
}

// a * b * x^-128 modulo the polynomial.
U128 SoftDot(U128 a, U128 b) {
    const U128 low = SoftClmul(a.lo, b.lo);
    const U128 high = SoftClmul(a.hi, b.hi);
    const U128 m1 = SoftClmul(a.lo, b.hi);
    const U128 m2 = SoftClmul(a.hi, b.lo);
    uint64_t x0 = low.lo;
    uint64_t x1 = low.hi ^ m1.lo ^ m2.lo;
    uint64_t x2 = high.lo ^ m1.hi ^ m2.hi;
    uint64_t x3 = high.hi;
    // Two Montgomery steps, 64 bits each; multiplying by the constant is three shifts.
    x1 ^= (x0 << 63) ^ (x0 << 62) ^ (x0 << 57);
    x2 ^= (x0 >> 1) ^ (x0 >> 2) ^ (x0 >> 7) ^ x0;
    x2 ^= (x1 << 63) ^ (x1 << 62) ^ (x1 << 57);
    x3 ^= (x1 >> 1) ^ (x1 >> 2) ^ (x1 >> 7) ^ x1;
    return {x2, x3};
}

void UpdatePortable(const Powers& powers, Block& state, const uint8_t* data, std::size_t blocks) {
    U128 h = Load(powers[kPowers - 1].data());
    U128 s = Load(state.data());
    for (std::size_t i = 0; i < blocks; ++i) {
        const U128 x = Load(data + 16 * i);
        s = SoftDot({s.lo ^ x.lo, s.hi ^ x.hi}, h);
    }
    Store(state.data(), s);
    WipeLocal(h);
}

#ifdef VTRPLUS_X86

#define VTRPLUS_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define VTRPLUS_VPCLMUL __attribute__((target("pclmul,sse4.1,avx2,avx512f,vpclmulqdq")))

// Sums of the partial products of several multiplications, reduced once.
struct Partial {
    __m128i lo;
    __m128i hi;
    __m128i mid;
};

VTRPLUS_PCLMUL inline void MulAdd(Partial& p, __m128i a, __m128i b) {
    p.lo = _mm_xor_si128(p.lo, _mm_clmulepi64_si128(a, b, 0x00));
    p.hi = _mm_xor_si128(p.hi, _mm_clmulepi64_si128(a, b, 0x11));
    p.mid = _mm_xor_si128(p.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

VTRPLUS_PCLMUL inline __m128i Reduce(const Partial& p) {
    const __m128i lo = _mm_xor_si128(p.lo, _mm_slli_si128(p.mid, 8));
    const __m128i hi = _mm_xor_si128(p.hi, _mm_srli_si128(p.mid, 8));
    const __m128i c = _mm_set_epi64x(0, static_cast<long long>(kReductionConstant));
    __m128i t = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4E), _mm_clmulepi64_si128(lo, c, 0x00));
    t = _mm_xor_si128(_mm_shuffle_epi32(t, 0x4E), _mm_clmulepi64_si128(t, c, 0x00));
    return _mm_xor_si128(hi, t);
}

// The first power of a fold of `blocks` blocks: block i is multiplied by the power i places on.
inline const uint8_t* FoldPowers(const Powers& powers, std::size_t blocks) {
    return powers[kPowers - blocks].data();
}

// Folds 1 to kPowers blocks into s with one reduction: (s + x0) * H^n + x1 * H^(n-1) + ... + x(n-1) * H.
VTRPLUS_PCLMUL __m128i FoldPclmul(const Powers& powers, __m128i s, const uint8_t* data, std::size_t blocks) {
    const uint8_t* power = FoldPowers(powers, blocks);
    Partial p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    MulAdd(p, _mm_xor_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data))),
           _mm_load_si128(reinterpret_cast<const __m128i*>(power)));
    for (std::size_t i = 1; i < blocks; ++i) {
        MulAdd(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
               _mm_load_si128(reinterpret_cast<const __m128i*>(power + 16 * i)));
    }
    return Reduce(p);
}

VTRPLUS_PCLMUL void UpdatePclmul(const Powers& powers, Block& state, const uint8_t* data, std::size_t blocks) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    for (; blocks >= 8; blocks -= 8, data += 128) {
        s = FoldPclmul(powers, s, data, 8);
    }
    if (blocks > 0) {
        s = FoldPclmul(powers, s, data, blocks);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), s);
}

// powers[k] = h^(kPowers - k) (times x^-128 for each product), as the update paths use them.
VTRPLUS_PCLMUL void PowersPclmul(Powers& powers, const Block& h) {
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data()));
    __m128i power = key;
    _mm_store_si128(reinterpret_cast<__m128i*>(powers[kPowers - 1].data()), power);
    for (std::size_t k = kPowers - 1; k-- > 0;) {
        Partial p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        MulAdd(p, power, key);
        power = Reduce(p);
        _mm_store_si128(reinterpret_cast<__m128i*>(powers[k].data()), power);
    }
}

// GCC 12's AVX-512 extract intrinsics pass an undefined vector as the unused merge operand, which its
// own uninitialised-value warnings then report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

VTRPLUS_VPCLMUL inline __m128i FoldLanes(__m512i v) {
    const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

// As FoldPclmul, four blocks to a vector. Only the first block's product depends on s: the products
// of the rest of a fold are under way while the fold before it is still being reduced.
VTRPLUS_VPCLMUL __m128i FoldVpclmul(const Powers& powers, __m128i s, const uint8_t* data, std::size_t blocks) {
    const uint8_t* power = FoldPowers(powers, blocks);
    __m512i lo = _mm512_setzero_si512();
    __m512i hi = _mm512_setzero_si512();
    __m512i mid = _mm512_setzero_si512();
    // s joins the first block, in whichever of the two loops takes it.
    __m512i carry = _mm512_zextsi128_si512(s);
    std::size_t i = 0;
    for (; i + 4 <= blocks; i += 4) {
        const __m512i d = _mm512_xor_si512(_mm512_loadu_si512(data + 16 * i), carry);
        const __m512i k = _mm512_loadu_si512(power + 16 * i);
        carry = _mm512_setzero_si512();
        lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(d, k, 0x00));
        hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(d, k, 0x11));
        mid = _mm512_ternarylogic_epi64(mid, _mm512_clmulepi64_epi128(d, k, 0x01), _mm512_clmulepi64_epi128(d, k, 0x10),
                                        0x96);
    }
    Partial p{FoldLanes(lo), FoldLanes(hi), FoldLanes(mid)};
    __m128i first = _mm512_castsi512_si128(carry);
    for (; i < blocks; ++i) {
        MulAdd(p, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), first),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(power + 16 * i)));
        first = _mm_setzero_si128();
    }
    return Reduce(p);
}

VTRPLUS_VPCLMUL void UpdateVpclmul(const Powers& powers, Block& state, const uint8_t* data, std::size_t blocks) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    for (; blocks >= kPowers; blocks -= kPowers, data += 16 * kPowers) {
        s = FoldVpclmul(powers, s, data, kPowers);
    }
    if (blocks > 0) {
        s = FoldVpclmul(powers, s, data, blocks);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), s);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif // VTRPLUS_X86

} // namespace

bool ClmulPathAvailable(ClmulPath path) {
    switch (path) {
    case ClmulPath::Portable:
        return true;
#ifdef VTRPLUS_X86
    case ClmulPath::Pclmul:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    case ClmulPath::Vpclmul:
        return ClmulPathAvailable(ClmulPath::Pclmul) && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
#else
    default:
        return false;
#endif
    }
    return false;
}

ClmulPath BestClmulPath() {
    static const ClmulPath best = ClmulPathAvailable(ClmulPath::Vpclmul)  ? ClmulPath::Vpclmul
                                  : ClmulPathAvailable(ClmulPath::Pclmul) ? ClmulPath::Pclmul
                                                                          : ClmulPath::Portable;
    return best;
}

PolyvalKey::~PolyvalKey() {
    volatile uint8_t* p = m_powers[0].data();
    for (std::size_t i = 0; i < sizeof(m_powers); ++i) {
        p[i] = 0;
    }
}

void PolyvalKey::SetKey(const Block& h, ClmulPath path) {
    m_path = ClmulPathAvailable(path) ? path : ClmulPath::Portable;
#ifdef VTRPLUS_X86
    if (m_path != ClmulPath::Portable) {
        PowersPclmul(m_powers, h);
        return;
    }
#endif
    U128 key = Load(h.data());
    U128 power = key;
    Store(m_powers[kPowers - 1].data(), power);
    for (std::size_t k = kPowers - 1; k-- > 0;) {
        power = SoftDot(power, key);
        Store(m_powers[k].data(), power);
    }
    WipeLocal(key);
    WipeLocal(power);
}

void PolyvalKey::Update(Block& state, const uint8_t* data, std::size_t blocks) const {
    switch (m_path) {
#ifdef VTRPLUS_X86
    case ClmulPath::Vpclmul:
        UpdateVpclmul(m_powers, state, data, blocks);
        return;
    case ClmulPath::Pclmul:
        UpdatePclmul(m_powers, state, data, blocks);
        return;
#endif
    default:
        UpdatePortable(m_powers, state, data, blocks);
        return;
    }
}

Block Polyval(const Block& h, const uint8_t* data, std::size_t blocks, ClmulPath path) {
    PolyvalKey key;
    key.SetKey(h, path);
    Block state{};
    key.Update(state, data, blocks);
    return state;
}

} // namespace vtrplus
