#pragma once

// The code-file cipher of method 1 (and the legacy code-file paths of methods 2, 3 and 4): a byte-wise
// stream cipher whose key stream comes from one of four built-in 8192-byte tables mixed with the
// password and rewritten while it is used.

#include "base/SecureMemory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick {

inline constexpr std::size_t kCodeTableSize = 8192;
inline constexpr std::size_t kMaxMixedPasswordChars = 1000;

// The built-in table n (1..4), as compiled into the program.
[[nodiscard]] std::span<const uint8_t, kCodeTableSize> BuiltInCodeTable(int n);

// One byte-pair scramble pass set over a table: for k = 0..N-2, j = 1..N-1-k: (a, b) -> (b ^ (j-1), a ^ b).
void TableScramble(std::span<uint8_t> table, int rounds);
// Undoes the per-chunk scramble of the old method-4 writer, rounds times. Nothing for n <= 1 or 0 rounds.
void ChunkUnscramble(std::span<uint8_t> chunk, int rounds);

// The prepared table is the run's key: it lives in secret pages.
class CodeFileCipher {
public:
    // Throws std::bad_alloc when there is no memory.
    CodeFileCipher();
    ~CodeFileCipher() { Wipe(); }
    CodeFileCipher(const CodeFileCipher&) = delete;
    CodeFileCipher& operator=(const CodeFileCipher&) = delete;

    // Loads table n, mixes in the password (first 1000 bytes), and scrambles table 4 with 3 rounds.
    // False (table unchanged) when n is not 1..4.
    [[nodiscard]] bool Load(int tableNumber, std::string_view password);
    // Byte sum of the prepared table: the check mask of the code-file methods.
    [[nodiscard]] uint32_t TableSum() const;
    // Table position 0; the running byte starts at the first table byte, or at 0 for the oldest formats.
    void Begin(bool runningFromTable);
    // The cipher step over the bytes, in place; encryption and decryption are the same.
    void Apply(uint8_t* data, std::size_t count);
    void Wipe();

    [[nodiscard]] const std::array<uint8_t, kCodeTableSize>& Table() const { return *m_table; }

private:
    SecretPtr<std::array<uint8_t, kCodeTableSize>> m_table;
    std::size_t m_position = 0;
    uint8_t m_running = 0;
};

} // namespace tarnwick
