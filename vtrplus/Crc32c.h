#pragma once

// CRC-32C (Castagnoli, reflected, initial value and final XOR 0xFFFFFFFF): on the processor's CRC32
// instruction (three stripes at once, joined with the carry-less multiply) where it has both,
// table-driven otherwise; both give the same value.

#include <cstddef>
#include <cstdint>

namespace vtrplus {

[[nodiscard]] bool Crc32cHardwareAvailable();
[[nodiscard]] uint32_t Crc32c(const uint8_t* data, std::size_t count);
// The same value on a chosen path; hardware falls back to the table when the processor lacks it.
[[nodiscard]] uint32_t Crc32c(const uint8_t* data, std::size_t count, bool hardware);

} // namespace vtrplus
