#pragma once

// HCTR2 over AES-256: a tweakable, length-preserving cipher for messages of 16 bytes and more, in
// which every output byte depends on every input byte and on the tweak. AES runs in OpenSSL (its ECB
// over the counter blocks gives the XCTR key stream), or for XCTR on the 512-bit AES instructions
// where the processor has them; the hash is our POLYVAL.
//
// A key is set once: its AES key schedules, hash key and powers are made then, so a message costs
// no set-up beyond hashing its tweak. One object serves one thread at a time.

#include "vtrplus/Polyval.h"
#include "vtrplus/Primitives.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vtrplus {

inline constexpr std::size_t kAesKeySize = 32;

// AES-256 on whole blocks in ECB under a key kept in an OpenSSL context.
class Aes256Ecb {
public:
    Aes256Ecb();
    ~Aes256Ecb();
    Aes256Ecb(const Aes256Ecb&) = delete;
    Aes256Ecb& operator=(const Aes256Ecb&) = delete;

    [[nodiscard]] bool Ready() const;
    [[nodiscard]] bool SetKey(const uint8_t* key, bool decrypt);
    // `blocks` blocks from in to out; in may be out.
    [[nodiscard]] bool Apply(const uint8_t* in, uint8_t* out, std::size_t blocks);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class Hctr2 {
public:
    static constexpr std::size_t kMinimum = 16;

    Hctr2() = default;
    ~Hctr2();
    Hctr2(const Hctr2&) = delete;
    Hctr2& operator=(const Hctr2&) = delete;

    [[nodiscard]] bool Ready() const { return m_keyed; }
    // A 32-byte AES-256 key; the hash runs on `path`.
    [[nodiscard]] bool SetKey(const uint8_t* key, ClmulPath path = BestClmulPath());

    // In place, count >= kMinimum. False when OpenSSL failed or the object has no key.
    [[nodiscard]] bool Encrypt(Bytes tweak, uint8_t* data, std::size_t count);
    [[nodiscard]] bool Decrypt(Bytes tweak, uint8_t* data, std::size_t count);

private:
    [[nodiscard]] bool Transform(Aes256Ecb& cipher, Bytes tweak, uint8_t* data, std::size_t count);
    [[nodiscard]] Block TweakState(Bytes tweak, bool partial) const;
    [[nodiscard]] Block Hash(const Block& tweakState, const uint8_t* data, std::size_t count) const;
    [[nodiscard]] bool Xctr(const Block& start, uint8_t* data, std::size_t count);

    Aes256Ecb m_encrypt;
    Aes256Ecb m_decrypt;
    PolyvalKey m_hash;
    Block m_l{};
    // The encryption round keys, for the XCTR that runs on the 512-bit AES instructions where the hash
    // runs on the 512-bit path and the processor has them (m_wideAes); OpenSSL's otherwise.
    alignas(16) std::array<Block, 15> m_roundKeys{};
    bool m_wideAes = false;
    bool m_keyed = false;
};

} // namespace vtrplus
