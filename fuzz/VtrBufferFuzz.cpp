// The VTR+ buffer cipher as the method-4 chunk loop calls it, through the engine's exported
// operations: one session (its Argon2 key derivation runs once, at start), then decrypt and encrypt
// of arbitrary pieces with every repetition count. Neither changes the session, so decrypting and
// encrypting again must give the piece back, and every input runs against the same state.

#include "vtrplus/VTRplus.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

int32_t g_session = -1;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char password[] = "fixture-password";
    const auto length = static_cast<int32_t>(sizeof password - 1);
    g_session = VTR_StartSession(reinterpret_cast<const uint8_t*>(password), length - 1, length);
    Require(g_session > 0);
    return 0;
}

// Layout: 1 byte repetition count (as a signed value, out-of-range counts included), 1 byte spare room
// after the piece, the rest is the piece.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2 + 10240) {
        return -1;
    }
    const int32_t times = static_cast<int8_t>(data[0]);
    const std::size_t room = data[1];
    data += 2;
    size -= 2;
    std::vector<uint8_t> buffer(data, data + size);
    buffer.resize(size + room);
    const auto high = static_cast<int32_t>(buffer.size()) - 1;
    const auto count = static_cast<int32_t>(size);

    VTR_DecryptBuffer(buffer.data(), high, count, times, g_session);
    (void)VTR_GetWriteBackKey(buffer.data(), high, count);
    VTR_EncryptBuffer(buffer.data(), high, count, times, g_session);
    Require(std::equal(data, data + size, buffer.begin()));
    return 0;
}
