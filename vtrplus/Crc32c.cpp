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
__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t crc, const uint8_t* data, std::size_t count) {
    uint64_t c = crc;
    for (; count >= 8; count -= 8, data += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data, 8);
        c = _mm_crc32_u64(c, word);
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
    static const bool available = __builtin_cpu_supports("sse4.2");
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
