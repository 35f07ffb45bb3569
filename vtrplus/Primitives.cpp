#include "vtrplus/Primitives.h"

#include <cstring>

namespace vtrplus {

void Wipe(void* data, std::size_t size) {
    // A plain memset (at the speed of the widest stores) that the compiler must assume is read
    // afterwards, so that it cannot be dropped as a dead store; OpenSSL's own cleanse stores eight
    // bytes at a time.
    std::memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

} // namespace vtrplus
