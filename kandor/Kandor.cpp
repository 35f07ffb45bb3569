// Kandor, the demo plug-in "Simple replacement": a keyed byte-pair replacement at 1000 positions per
// block. Containers made with it must decode in every later build, so the transform below is fixed
// to the byte: the position generator, the iteration count and the order of the key bytes.

#include "plugin/PluginAbi.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string.h>

namespace {

constexpr int kIterations = 1000;
constexpr uint32_t kGeneratorMultiplier = 0x08088405u; // 134775813

// The password bytes without the terminating NUL; wiped before they are released, so that no copy
// survives a new password, pg_ClosePlugIn or the unloading of the library.
class StoredPassword {
public:
    StoredPassword() = default;
    ~StoredPassword() { Clear(); }
    StoredPassword(const StoredPassword&) = delete;
    StoredPassword& operator=(const StoredPassword&) = delete;

    void Assign(const char* password) {
        Clear();
        const std::size_t length = password != nullptr ? std::strlen(password) : 0;
        if (length == 0) {
            return;
        }
        m_bytes = new uint8_t[length];
        std::memcpy(m_bytes, password, length);
        m_length = length;
    }

    void Clear() {
        if (m_bytes != nullptr) {
            explicit_bzero(m_bytes, m_length);
            delete[] m_bytes;
        }
        m_bytes = nullptr;
        m_length = 0;
    }

    [[nodiscard]] const uint8_t* Bytes() const { return m_bytes; }
    [[nodiscard]] std::size_t Length() const { return m_length; }

private:
    uint8_t* m_bytes = nullptr;
    std::size_t m_length = 0;
};

StoredPassword g_password;

// The library's own generator; the programs' generators are never touched.
uint32_t g_seed = 0;

void SeedPositions(uint32_t n) {
    g_seed = n;
}

// A position between 0 and n - 1: the upper half of the 64-bit product of the new seed and n.
uint32_t DrawPosition(uint32_t n) {
    g_seed = g_seed * kGeneratorMultiplier + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(g_seed) * n) >> 32);
}

// Without a stored password there is no key to apply; the host always stores one before the first
// block, so this only guards against misuse (a block after pg_ClosePlugIn).
bool CanTransform(const uint8_t* buffer, int32_t count) {
    return buffer != nullptr && count >= 1 && g_password.Length() > 0;
}

} // namespace

const char* PlugIn_Name(void) noexcept {
    return "Simple replacement";
}

const char* PlugIn_Version(void) noexcept {
    return "1.0";
}

int32_t pg_InitPlugIn(void) noexcept {
    return -1;
}

void pg_ClosePlugIn(void) noexcept {
    g_password.Clear();
}

// An allocation failure here terminates the program (noexcept) rather than leaving blocks unkeyed.
void pg_GetPassword(const char* password) noexcept {
    g_password.Assign(password);
}

void pg_EncodeBlock(uint8_t* buffer, int32_t high, int32_t count) noexcept {
    (void)high;
    if (!CanTransform(buffer, count)) {
        return;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const uint8_t* key = g_password.Bytes();
    const std::size_t keyLength = g_password.Length();
    std::size_t p = 0;
    SeedPositions(n);
    for (int k = 0; k < kIterations; ++k) {
        const uint32_t r = DrawPosition(n);
        const uint32_t s = n - 1 - r;
        const uint8_t t = buffer[r];
        buffer[r] = static_cast<uint8_t>(buffer[s] + key[p]);
        if (++p == keyLength) {
            p = 0;
        }
        // For the middle byte of an odd block r equals s and this overwrites the step above.
        buffer[s] = static_cast<uint8_t>(t - key[p]);
        if (++p == keyLength) {
            p = 0;
        }
    }
}

void pg_DecodeBlock(uint8_t* buffer, int32_t high, int32_t count) noexcept {
    (void)high;
    if (!CanTransform(buffer, count)) {
        return;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    const uint8_t* key = g_password.Bytes();
    const std::size_t keyLength = g_password.Length();
    std::array<uint32_t, kIterations> positions;
    SeedPositions(n);
    for (uint32_t& r : positions) {
        r = DrawPosition(n);
    }
    for (int k = kIterations - 1; k >= 0; --k) {
        const uint32_t r = positions[static_cast<std::size_t>(k)];
        const uint32_t s = n - 1 - r;
        const uint8_t a = key[(2 * static_cast<std::size_t>(k)) % keyLength];
        const uint8_t b = key[(2 * static_cast<std::size_t>(k) + 1) % keyLength];
        const uint8_t x = buffer[r];
        const uint8_t y = buffer[s];
        if (r != s) {
            buffer[r] = static_cast<uint8_t>(y + b);
            buffer[s] = static_cast<uint8_t>(x - a);
        } else {
            buffer[r] = static_cast<uint8_t>(x + b);
        }
    }
}
