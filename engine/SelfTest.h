#pragma once

#include <string>

namespace tarnwick {

// Known-answer checks of the primitives every container depends on: the built-in code tables and
// the block ciphers. Both programs run them at start and refuse to run when one fails; the result
// names what failed, empty when everything passed.
[[nodiscard]] std::string RunSelfTests();

} // namespace tarnwick
