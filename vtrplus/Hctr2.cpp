#include "vtrplus/Hctr2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <openssl/evp.h>

namespace vtrplus {

namespace {

// Counter blocks are encrypted in pieces of this many blocks from a buffer on the stack.
constexpr std::size_t kPieceBlocks = 256;

void XorBlock(Block& target, const Block& source) {
    for (std::size_t i = 0; i < 16; ++i) {
        target[i] ^= source[i];
    }
}

void XorBytes(uint8_t* target, const uint8_t* source, std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        uint64_t a[4];
        uint64_t b[4];
        std::memcpy(a, target + i, 32);
        std::memcpy(b, source + i, 32);
        for (int k = 0; k < 4; ++k) {
            a[k] ^= b[k];
        }
        std::memcpy(target + i, a, 32);
    }
    for (; i < count; ++i) {
        target[i] ^= source[i];
    }
}

Block LoadBlock(const uint8_t* p) {
    Block b;
    std::memcpy(b.data(), p, 16);
    return b;
}

} // namespace

struct Aes256Ecb::Impl {
    EVP_CIPHER_CTX* ctx = nullptr;
    ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Aes256Ecb::Aes256Ecb() : m_impl(new (std::nothrow) Impl) {
    if (m_impl) {
        m_impl->ctx = EVP_CIPHER_CTX_new();
    }
}

Aes256Ecb::~Aes256Ecb() = default;

bool Aes256Ecb::Ready() const {
    return m_impl && m_impl->ctx != nullptr;
}

bool Aes256Ecb::SetKey(const uint8_t* key, bool decrypt) {
    if (!Ready() || EVP_CipherInit_ex2(m_impl->ctx, EVP_aes_256_ecb(), key, nullptr, decrypt ? 0 : 1, nullptr) != 1) {
        return false;
    }
    return EVP_CIPHER_CTX_set_padding(m_impl->ctx, 0) == 1;
}

bool Aes256Ecb::Apply(const uint8_t* in, uint8_t* out, std::size_t blocks) {
    if (!Ready()) {
        return false;
    }
    while (blocks > 0) {
        // EVP takes int lengths.
        const std::size_t piece = std::min<std::size_t>(blocks, std::size_t{1} << 26);
        int written = 0;
        if (EVP_CipherUpdate(m_impl->ctx, out, &written, in, static_cast<int>(piece * 16)) != 1 ||
            static_cast<std::size_t>(written) != piece * 16) {
            return false;
        }
        in += piece * 16;
        out += piece * 16;
        blocks -= piece;
    }
    return true;
}

Hctr2::~Hctr2() {
    Wipe(m_l.data(), m_l.size());
}

bool Hctr2::SetKey(const uint8_t* key, ClmulPath path) {
    m_keyed = false;
    if (!m_encrypt.SetKey(key, false) || !m_decrypt.SetKey(key, true)) {
        return false;
    }
    // The hash key is the encrypted zero block, L the encrypted one.
    Block h{};
    Block one{};
    one[0] = 1;
    const ScopedWipe wipe(h, one);
    if (!m_encrypt.Apply(h.data(), h.data(), 1) || !m_encrypt.Apply(one.data(), m_l.data(), 1)) {
        return false;
    }
    m_hash.SetKey(h, path);
    m_keyed = true;
    return true;
}

Block Hctr2::TweakState(Bytes tweak, bool partial) const {
    // The first block tells the tweak's length in bits and whether the message ends in a partial block.
    Block lengthBlock{};
    uint64_t code = 2 * 8 * static_cast<uint64_t>(tweak.size()) + (partial ? 3 : 2);
    for (std::size_t i = 0; i < 8; ++i) {
        lengthBlock[i] = static_cast<uint8_t>(code >> (8 * i));
    }
    Block state{};
    m_hash.Update(state, lengthBlock.data(), 1);
    const std::size_t whole = tweak.size() / 16;
    m_hash.Update(state, tweak.data(), whole);
    if (tweak.size() % 16 != 0) {
        Block last{};
        std::memcpy(last.data(), tweak.data() + whole * 16, tweak.size() % 16);
        m_hash.Update(state, last.data(), 1);
    }
    return state;
}

Block Hctr2::Hash(const Block& tweakState, const uint8_t* data, std::size_t count) const {
    Block state = tweakState;
    const std::size_t whole = count / 16;
    m_hash.Update(state, data, whole);
    if (count % 16 != 0) {
        Block last{};
        std::memcpy(last.data(), data + whole * 16, count % 16);
        last[count % 16] = 1;
        m_hash.Update(state, last.data(), 1);
    }
    return state;
}

bool Hctr2::Xctr(const Block& start, uint8_t* data, std::size_t count) {
    alignas(64) uint8_t stream[kPieceBlocks * 16];
    uint64_t startLo = 0;
    uint64_t startHi = 0;
    std::memcpy(&startLo, start.data(), 8);
    std::memcpy(&startHi, start.data() + 8, 8);
    const ScopedWipe wipe(stream, startLo, startHi);
    uint64_t counter = 1;
    bool ok = true;
    while (count > 0 && ok) {
        const std::size_t blocks = std::min(kPieceBlocks, (count + 15) / 16);
        for (std::size_t i = 0; i < blocks; ++i, ++counter) {
            const uint64_t lo = startLo ^ counter;
            std::memcpy(stream + 16 * i, &lo, 8);
            std::memcpy(stream + 16 * i + 8, &startHi, 8);
        }
        ok = m_encrypt.Apply(stream, stream, blocks);
        const std::size_t bytes = std::min(count, blocks * 16);
        XorBytes(data, stream, bytes);
        data += bytes;
        count -= bytes;
    }
    return ok;
}

bool Hctr2::Encrypt(Bytes tweak, uint8_t* data, std::size_t count) {
    return Transform(m_encrypt, tweak, data, count);
}

bool Hctr2::Decrypt(Bytes tweak, uint8_t* data, std::size_t count) {
    return Transform(m_decrypt, tweak, data, count);
}

// Both directions are the same walk: hash, one block through the cipher, XCTR over the rest, hash
// again. Only the block cipher's direction differs, and the XCTR start (first block in XOR first block
// out XOR L) is symmetric in the two.
bool Hctr2::Transform(Aes256Ecb& cipher, Bytes tweak, uint8_t* data, std::size_t count) {
    if (!m_keyed || count < kMinimum) {
        return false;
    }
    uint8_t* rest = data + 16;
    const std::size_t restSize = count - 16;
    Block tweakState = TweakState(tweak, restSize % 16 != 0);
    Block in = LoadBlock(data);
    Block out{};
    Block s{};
    const ScopedWipe wipe(tweakState, in, out, s);
    XorBlock(in, Hash(tweakState, rest, restSize));
    if (!cipher.Apply(in.data(), out.data(), 1)) {
        return false;
    }
    s = in;
    XorBlock(s, out);
    XorBlock(s, m_l);
    if (!Xctr(s, rest, restSize)) {
        return false;
    }
    XorBlock(out, Hash(tweakState, rest, restSize));
    std::memcpy(data, out.data(), 16);
    return true;
}

} // namespace vtrplus
