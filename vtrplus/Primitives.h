#pragma once

// The hash primitives of the engine, each keeping its state across calls so that the chunk
// loop allocates nothing. A primitive whose state could not be made answers false to every call.
//
// The hashes run on OpenSSL's SHA-256 block functions rather than its EVP digest and MAC objects: in
// OpenSSL 3 those allocate on every initialisation and re-key, which costs more than hashing the short
// messages of the engine. The results are plain SHA-256 and HMAC-SHA-256 either way.

#include "base/SecureMemory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>

namespace vtrplus {

inline constexpr std::size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;
using Bytes = std::span<const uint8_t>;

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void Wipe(void* data, std::size_t size);

// Wipes the bytes of the objects it is given (plain values, arrays, blocks) when it leaves the scope
// that holds it, on every way out: a return, an exception, the end.
template <class... Secrets> class ScopedWipe {
public:
    explicit ScopedWipe(Secrets&... secrets) : m_areas{Area{&secrets, sizeof(Secrets)}...} {
        static_assert((std::is_trivially_copyable_v<Secrets> && ...), "only plain bytes are wiped");
    }
    ~ScopedWipe() {
        for (const Area& area : m_areas) {
            Wipe(area.data, area.size);
        }
    }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    struct Area {
        void* data;
        std::size_t size;
    };
    std::array<Area, sizeof...(Secrets)> m_areas;
};

// Wipes a digest-sized secret when it leaves scope.
struct SecretDigest {
    Digest bytes{};
    SecretDigest() = default;
    ~SecretDigest() { Wipe(bytes.data(), bytes.size()); }
    SecretDigest(const SecretDigest&) = delete;
    SecretDigest& operator=(const SecretDigest&) = delete;
};

// Keeps the inner and outer hash states of its key, so that a key used for several messages is hashed
// once; a new key overwrites them and destruction wipes them. The states live in secret pages, and no
// hash state of a message outlives the call that computed it.
class HmacSha256 {
public:
    HmacSha256();
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    [[nodiscard]] bool Ready() const;
    // Makes key (any length) the key of the following Compute calls.
    [[nodiscard]] bool SetKey(Bytes key);
    // HMAC-SHA-256 under the current key of the concatenated parts; false before the first SetKey.
    [[nodiscard]] bool Compute(std::initializer_list<Bytes> parts, Digest& out);
    // SetKey(key), then Compute(parts).
    [[nodiscard]] bool Compute(Bytes key, std::initializer_list<Bytes> parts, Digest& out);
    // Wipes the key's states: Compute answers false until the next SetKey.
    void Forget();

private:
    struct Impl;
    tarnwick::SecretPtr<Impl> m_impl;
};

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    [[nodiscard]] bool Ready() const;
    [[nodiscard]] bool Start();
    [[nodiscard]] bool Update(Bytes data);
    [[nodiscard]] bool Finish(Digest& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Little-endian bytes of a 32-bit value, the form in which integers enter every hash.
[[nodiscard]] inline std::array<uint8_t, 4> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

[[nodiscard]] inline uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace vtrplus
