#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

// Known-answer checks of the primitives every container depends on: the built-in code tables and
// the block ciphers. Both programs run them at start and refuse to run when one fails; the result
// names what failed, empty when everything passed.
[[nodiscard]] std::string RunSelfTests();

// SHA-256 of the bytes as lower-case hex; empty when the digest cannot be computed.
[[nodiscard]] std::string Sha256Hex(std::span<const uint8_t> data);

} // namespace tarnwick
