/*
 * Checks each built-in code table's SHA-256 against a fixed digest, then runs the block-cipher
 * self-test, stopping at the first failure and returning its name.
 */
#include "engine/SelfTest.h"

#include "ciphers/BlockCiphers.h"
#include "ciphers/CodeFile.h"

#include <array>
#include <openssl/evp.h>

namespace tarnwick {

namespace {

// SHA-256 of BIN1..BIN4: containers of methods 1 to 4 can only be read with exactly these tables.
constexpr std::array<const char*, 4> kTableDigests = {
    "910c2bb0c96fc27064179569f01dfccb17faeeeff9bc8d22cf4d3cdc311935e6",
    "ea43518662664e679bb73509ecff9bc657be28ffd01e334c13da216b9fc02cc6",
    "3bfe545887b00a042eabc7a540fd177a2f300acbe6e46a162bc1372375fc700c",
    "1cd75de5d7efbe51825307d81509968e6b785237f49c6c22923a6d57fc3eb3f9",
};

} // namespace

std::string Sha256Hex(std::span<const uint8_t> data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // On failure the empty result never equals a stored digest, so RunSelfTests reports that table
    // as failed.
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte becomes two digits, high nibble first: 0x3f gives "3f", so SHA-256's 32 bytes give
    // 64 characters.
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

std::string RunSelfTests() {
    for (int n = 1; n <= 4; ++n) {
        // Table n is checked against entry n-1.
        if (Sha256Hex(BuiltInCodeTable(n)) != kTableDigests[static_cast<std::size_t>(n - 1)]) {
            return "code table BIN" + std::to_string(n);
        }
    }
    if (!SelfTestBlockCiphers()) {
        return "block ciphers";
    }
    return {};
}

} // namespace tarnwick
