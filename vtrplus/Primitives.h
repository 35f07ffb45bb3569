#pragma once

// The three OpenSSL primitives of the engine, each keeping its context across calls so that the chunk
// loop allocates nothing. A primitive whose context could not be made answers false to every call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

namespace vtrplus {

inline constexpr std::size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;
using Bytes = std::span<const uint8_t>;

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void Wipe(void* data, std::size_t size);

// Wipes a digest-sized secret when it leaves scope.
struct SecretDigest {
    Digest bytes{};
    SecretDigest() = default;
    ~SecretDigest() { Wipe(bytes.data(), bytes.size()); }
    SecretDigest(const SecretDigest&) = delete;
    SecretDigest& operator=(const SecretDigest&) = delete;
};

class HmacSha256 {
public:
    HmacSha256();
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    [[nodiscard]] bool Ready() const;
    // HMAC-SHA-256 under key of the concatenated parts.
    [[nodiscard]] bool Compute(Bytes key, std::initializer_list<Bytes> parts, Digest& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class Aes256Ctr {
public:
    Aes256Ctr();
    ~Aes256Ctr();
    Aes256Ctr(const Aes256Ctr&) = delete;
    Aes256Ctr& operator=(const Aes256Ctr&) = delete;

    [[nodiscard]] bool Ready() const;
    // XORs the bytes in place with the AES-256-CTR key stream of key, counter block starting at zero.
    [[nodiscard]] bool Apply(const Digest& key, uint8_t* data, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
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

// The contexts one engine needs, made together.
struct CryptoSet {
    HmacSha256 hmac;
    Aes256Ctr aes;
    Sha256 sha;

    [[nodiscard]] bool Ready() const { return hmac.Ready() && aes.Ready() && sha.Ready(); }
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
