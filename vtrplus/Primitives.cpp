#include "vtrplus/Primitives.h"

#include <openssl/crypto.h>

namespace vtrplus {

void Wipe(void* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

} // namespace vtrplus
