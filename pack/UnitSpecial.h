#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// Size in bytes of the file Name (symbolic links followed), 0 when there is no such file or it is
// not a regular file. 64-bit so that sources of 2 GiB and more are measured exactly.
[[nodiscard]] int64_t FileSizeOf(const std::string& name);

} // namespace tarnwick
