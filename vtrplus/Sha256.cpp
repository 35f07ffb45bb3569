// SHA-256 and HMAC-SHA-256 of the engine on OpenSSL's low-level SHA256_* functions. OpenSSL 3 marks them
// deprecated but keeps them, running the same block code (SHA extensions where present) as its EVP
// digest; unlike EVP they work on a plain state that can be copied and never allocate. The deprecation
// warnings are silenced for this file only.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "vtrplus/Primitives.h"

#include <algorithm>
#include <new>
#include <openssl/sha.h>

namespace vtrplus {

namespace {

constexpr std::size_t kBlockSize = SHA256_CBLOCK;

bool Absorb(SHA256_CTX& ctx, Bytes data) {
    return data.empty() || SHA256_Update(&ctx, data.data(), data.size()) == 1;
}

} // namespace

struct Sha256::Impl {
    SHA256_CTX ctx{};
    Impl() = default;
    ~Impl() { Wipe(&ctx, sizeof(ctx)); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};

Sha256::Sha256() : m_impl(new (std::nothrow) Impl) {}

Sha256::~Sha256() = default;

bool Sha256::Ready() const {
    return m_impl != nullptr;
}

bool Sha256::Start() {
    return Ready() && SHA256_Init(&m_impl->ctx) == 1;
}

bool Sha256::Update(Bytes data) {
    return Ready() && Absorb(m_impl->ctx, data);
}

bool Sha256::Finish(Digest& out) {
    return Ready() && SHA256_Final(out.data(), &m_impl->ctx) == 1;
}

// inner and outer hold the key's padded blocks already absorbed; every message starts from copies.
struct HmacSha256::Impl {
    SHA256_CTX inner{};
    SHA256_CTX outer{};
    SHA256_CTX work{};
    bool keyed = false;
    Impl() = default;
    ~Impl() {
        Wipe(&inner, sizeof(inner));
        Wipe(&outer, sizeof(outer));
        Wipe(&work, sizeof(work));
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
};

HmacSha256::HmacSha256() : m_impl(tarnwick::MakeSecret<Impl>()) {}

HmacSha256::~HmacSha256() = default;

bool HmacSha256::Ready() const {
    return m_impl != nullptr;
}

bool HmacSha256::SetKey(Bytes key) {
    if (!Ready()) {
        return false;
    }
    Impl& s = *m_impl;
    s.keyed = false;
    const ScopedWipe wipe(s.work);
    uint8_t block[kBlockSize] = {};
    const ScopedWipe wipeBlock(block);
    bool ok = true;
    if (key.size() > kBlockSize) {
        ok = SHA256_Init(&s.work) == 1 && Absorb(s.work, key) && SHA256_Final(block, &s.work) == 1;
    } else if (!key.empty()) {
        std::copy(key.begin(), key.end(), block);
    }
    for (uint8_t& b : block) {
        b ^= 0x36;
    }
    ok = ok && SHA256_Init(&s.inner) == 1 && SHA256_Update(&s.inner, block, sizeof(block)) == 1;
    for (uint8_t& b : block) {
        b ^= 0x36 ^ 0x5c;
    }
    ok = ok && SHA256_Init(&s.outer) == 1 && SHA256_Update(&s.outer, block, sizeof(block)) == 1;
    s.keyed = ok;
    return ok;
}

bool HmacSha256::Compute(std::initializer_list<Bytes> parts, Digest& out) {
    if (!Ready() || !m_impl->keyed) {
        return false;
    }
    Impl& s = *m_impl;
    // The final state of a message is its digest: a derived key, when the message derives one.
    const ScopedWipe wipe(s.work);
    s.work = s.inner;
    for (Bytes part : parts) {
        if (!Absorb(s.work, part)) {
            return false;
        }
    }
    SecretDigest innerDigest;
    if (SHA256_Final(innerDigest.bytes.data(), &s.work) != 1) {
        return false;
    }
    s.work = s.outer;
    return SHA256_Update(&s.work, innerDigest.bytes.data(), innerDigest.bytes.size()) == 1 &&
           SHA256_Final(out.data(), &s.work) == 1;
}

bool HmacSha256::Compute(Bytes key, std::initializer_list<Bytes> parts, Digest& out) {
    return SetKey(key) && Compute(parts, out);
}

void HmacSha256::Forget() {
    if (Ready()) {
        Impl& s = *m_impl;
        Wipe(&s.inner, sizeof(s.inner));
        Wipe(&s.outer, sizeof(s.outer));
        Wipe(&s.work, sizeof(s.work));
        s.keyed = false;
    }
}

} // namespace vtrplus
