#pragma once

// Test-only writers for container formats the program reads but no longer writes. They exist to
// make the committed fixtures and to regenerate them for comparison.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The fixed plaintext all fixtures hold: 12345 bytes of text, so a fixture spans two 10240-byte
// chunks and two 8192-byte chunks.
std::vector<uint8_t> FixturePlaintext();
inline constexpr const char* kFixturePassword = "fixture-password";

// A container of the code-file path: method 1 in any version, methods 2 and 3 before the standard
// ciphers (tables 2 and 3), and the legacy method 4 (table 4 with the per-chunk scramble of
// legacyRounds rounds). The stored extension is ext.
std::vector<uint8_t> WriteCodeFileContainer(int method, uint16_t version, const std::vector<uint8_t>& plain,
                                            const std::string& password, int legacyRounds, const std::string& ext);

// The per-chunk scramble of the old method-4 writer (the inverse of ChunkUnscramble).
void ChunkScramble(std::vector<uint8_t>& chunk, int rounds);

// The fixture plaintext as fixture.txt encoded by the program's own writer.
std::vector<uint8_t> WriteWithDriver(int method, int vtrTimes, bool writeBack);
// A method-5 container of an older version, the plaintext given to the plug-in in pieces.
std::vector<uint8_t> WritePluginContainer(uint16_t version, std::size_t piece);

// A container of methods 2, 3 or 6 with deterministic random parts; version 1.50 writes the
// outdated closing block and no key evolution.
std::vector<uint8_t> WriteSealedContainer(int method, uint16_t version);
// A method-4 container of the engine path written through the engine's calls (10240-byte pieces
// for version 1.2b).
std::vector<uint8_t> WriteVtrContainer(uint16_t version, int times, bool writeBack);

struct FixtureSpec {
    std::string name; // file name in tests/fixtures
    int method;       // method the reader sees
    uint16_t version;
    int vtrTimes; // VTR times the reader must use
    // Regenerates the fixture's bytes; empty for fixtures made once with random parts.
    std::vector<uint8_t> (*make)();
};

// Every committed fixture with how it was made.
const std::vector<FixtureSpec>& Fixtures();

} // namespace tarnwick::testing
