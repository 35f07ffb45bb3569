#pragma once

// Independent reference paths for the block cipher tests: the method-2 block function with its full
// round structure and S-boxes (no shortcut), the published Blowfish built on the same tables, and
// plain CBC through a fresh OpenSSL context.

#include "ciphers/PiTables.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarnwick::testing {

// Tables plus the key expansion, parameterised by the round structure that drives the expansion.
class BlowfishTables {
public:
    uint32_t F(uint32_t x) const {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 255]) ^ s[2][(x >> 8) & 255]) + s[3][x & 255];
    }

    std::array<uint32_t, 18> p = kPiP;
    std::array<std::array<uint32_t, 256>, 4> s = kPiS;

protected:
    template <typename Encrypt> void Expand(const std::array<uint8_t, 16>& key, Encrypt encrypt) {
        for (std::size_t i = 0; i < 18; ++i) {
            uint32_t word = 0;
            for (std::size_t j = 0; j < 4; ++j) {
                word = word << 8 | key[(4 * i + j) % 16];
            }
            p[i] ^= word;
        }
        uint32_t l = 0;
        uint32_t r = 0;
        for (std::size_t i = 0; i < 18; i += 2) {
            encrypt(l, r);
            p[i] = l;
            p[i + 1] = r;
        }
        for (auto& box : s) {
            for (std::size_t i = 0; i < 256; i += 2) {
                encrypt(l, r);
                box[i] = l;
                box[i + 1] = r;
            }
        }
    }
};

// The method-2 round structure: every round takes F of the halves as they were before the first round.
class ReferenceBFish : public BlowfishTables {
public:
    explicit ReferenceBFish(const std::array<uint8_t, 16>& key) {
        Expand(key, [this](uint32_t& l, uint32_t& r) { Encrypt(l, r); });
    }

    void Encrypt(uint32_t& l, uint32_t& r) const {
        const uint32_t l0 = l;
        const uint32_t r0 = r;
        l ^= p[0];
        for (std::size_t i = 1; i <= 15; i += 2) {
            r ^= p[i] ^ F(l0);
            l ^= p[i + 1] ^ F(r0);
        }
        r ^= p[17];
    }

    void Decrypt(uint32_t& l, uint32_t& r) const {
        const uint32_t l0 = l;
        const uint32_t r0 = r;
        r ^= p[17];
        for (std::size_t i = 16; i >= 2; i -= 2) {
            l ^= p[i] ^ F(r0);
            r ^= p[i - 1] ^ F(l0);
        }
        l ^= p[0];
    }

    // On 8 block bytes: L = bytes 0..3 and R = bytes 4..7, little-endian.
    void EncryptBytes(uint8_t* block) const { Apply(block, true); }
    void DecryptBytes(uint8_t* block) const { Apply(block, false); }

private:
    void Apply(uint8_t* block, bool encrypt) const {
        uint32_t l = 0;
        uint32_t r = 0;
        for (int i = 3; i >= 0; --i) {
            l = l << 8 | block[i];
            r = r << 8 | block[4 + i];
        }
        encrypt ? Encrypt(l, r) : Decrypt(l, r);
        for (int i = 0; i < 4; ++i) {
            block[i] = static_cast<uint8_t>(l >> (8 * i));
            block[4 + i] = static_cast<uint8_t>(r >> (8 * i));
        }
    }
};

// The published Blowfish (each round uses the halves of the previous one, then a final swap).
class PublishedBlowfish : public BlowfishTables {
public:
    explicit PublishedBlowfish(const std::array<uint8_t, 16>& key) {
        Expand(key, [this](uint32_t& l, uint32_t& r) { Encrypt(l, r); });
    }

    void Encrypt(uint32_t& l, uint32_t& r) const {
        for (std::size_t i = 0; i < 16; ++i) {
            l ^= p[i];
            r ^= F(l);
            std::swap(l, r);
        }
        std::swap(l, r);
        r ^= p[16];
        l ^= p[17];
    }
};

// Plain CBC over whole blocks with a given chaining value: OpenSSL's DES-EDE-CBC / AES-128-CBC for
// methods 3 and 6, the reference round structure for method 2.
inline std::vector<uint8_t> RawCbc(int method, const std::array<uint8_t, 16>& key, const uint8_t* iv,
                                   std::vector<uint8_t> data, bool encrypt) {
    if (method == 2) {
        const ReferenceBFish bfish(key);
        const std::size_t b = 8;
        std::vector<uint8_t> chain(iv, iv + b);
        for (std::size_t at = 0; at + b <= data.size(); at += b) {
            uint8_t* block = &data[at];
            if (encrypt) {
                for (std::size_t i = 0; i < b; ++i) {
                    block[i] ^= chain[i];
                }
                bfish.EncryptBytes(block);
                chain.assign(block, block + b);
            } else {
                const std::vector<uint8_t> sealed(block, block + b);
                bfish.DecryptBytes(block);
                for (std::size_t i = 0; i < b; ++i) {
                    block[i] ^= chain[i];
                }
                chain = sealed;
            }
        }
        return data;
    }
    const EVP_CIPHER* cipher = method == 3 ? EVP_des_ede_cbc() : EVP_aes_128_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<uint8_t> out(data.size() + 32);
    int n = 0;
    int tail = 0;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throw std::runtime_error("OpenSSL CBC failed");
    }
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

} // namespace tarnwick::testing
