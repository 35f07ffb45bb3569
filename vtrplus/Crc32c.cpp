#include "vtrplus/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VTRPLUS_CRC_X86 1
#endif

namespace vtrplus {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Software(uint32_t crc, const uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

#ifdef VTRPLUS_CRC_X86
#define VTRPLUS_CRC_TARGET __attribute__((target("sse4.2,pclmul")))

// x^n modulo the polynomial, in the register's reflected form (bit 31 is x^0).
constexpr uint32_t PowerOfX(std::size_t n) {
    uint32_t r = 0x80000000u;
    for (std::size_t i = 0; i < n; ++i) {
        r = (r & 1) != 0 ? (r >> 1) ^ kPolynomial : r >> 1;
    }
    return r;
}

// The instruction waits for its own result, three cycles for eight bytes: three stripes are taken
// at once, each on its own register, and joined after every round.
constexpr std::size_t kStripe = 256;
// A register moved on over n zero bytes is the register times x^(8n). The carry-less product of two
// reflected values is one degree low, and the instruction multiplies what it is given by x^32, so
// multiplying by x^(8n - 33) and folding the product through the instruction moves it on n bytes.
constexpr uint32_t kOverOneStripe = PowerOfX(8 * kStripe - 33);
constexpr uint32_t kOverTwoStripes = PowerOfX(16 * kStripe - 33);

uint64_t Load64(const uint8_t* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
}

VTRPLUS_CRC_TARGET uint32_t MoveOn(uint64_t crc, uint32_t power) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(crc)),
                                                 _mm_cvtsi32_si128(static_cast<int>(power)), 0x00);
    return static_cast<uint32_t>(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(product))));
}

VTRPLUS_CRC_TARGET uint32_t Hardware(uint32_t crc, const uint8_t* data, std::size_t count) {
    for (; count >= 3 * kStripe; count -= 3 * kStripe, data += 3 * kStripe) {
        uint64_t first = crc;
        uint64_t second = 0;
        uint64_t third = 0;
        for (std::size_t i = 0; i < kStripe; i += 8) {
            first = _mm_crc32_u64(first, Load64(data + i));
            second = _mm_crc32_u64(second, Load64(data + kStripe + i));
            third = _mm_crc32_u64(third, Load64(data + 2 * kStripe + i));
        }
        crc = MoveOn(first, kOverTwoStripes) ^ MoveOn(second, kOverOneStripe) ^ static_cast<uint32_t>(third);
    }
    uint64_t c = crc;
    for (; count >= 8; count -= 8, data += 8) {
        c = _mm_crc32_u64(c, Load64(data));
    }
    auto c32 = static_cast<uint32_t>(c);
    for (; count > 0; --count, ++data) {
        c32 = _mm_crc32_u8(c32, *data);
    }
    return c32;
}
#endif

} // namespace

bool Crc32cHardwareAvailable() {
#ifdef VTRPLUS_CRC_X86
    static const bool available = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
    return available;
#else
    return false;
#endif
}

uint32_t Crc32c(const uint8_t* data, std::size_t count, bool hardware) {
#ifdef VTRPLUS_CRC_X86
    if (hardware && Crc32cHardwareAvailable()) {
        return ~Hardware(0xFFFFFFFFu, data, count);
    }
#endif
    static_cast<void>(hardware);
    return ~Software(0xFFFFFFFFu, data, count);
}

uint32_t Crc32c(const uint8_t* data, std::size_t count) {
    return Crc32c(data, count, true);
}

} // namespace vtrplus
