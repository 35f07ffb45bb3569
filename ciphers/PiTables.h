#pragma once

// The Blowfish initial tables: the hexadecimal digits of pi's fractional part as consecutive 32-bit
// words, first the P-array (kPiP[0] = 0x243F6A88), then the four S-boxes. PiTables.cpp is written by
// scripts/gen-pi-tables.py, which computes pi itself so the tables can be regenerated and checked.

#include <array>
#include <cstdint>

namespace tarnwick {

extern const std::array<uint32_t, 18> kPiP;
extern const std::array<std::array<uint32_t, 256>, 4> kPiS;

} // namespace tarnwick
