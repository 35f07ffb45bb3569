#include "vtrplus/Primitives.h"

#include <algorithm>
#include <new>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace vtrplus {

namespace {

// EVP update calls take int lengths.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

} // namespace

void Wipe(void* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

struct HmacSha256::Impl {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    ~Impl() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256() : m_impl(new (std::nothrow) Impl) {
    if (!m_impl) {
        return;
    }
    m_impl->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m_impl->mac != nullptr) {
        m_impl->ctx = EVP_MAC_CTX_new(m_impl->mac);
    }
    if (m_impl->ctx == nullptr) {
        return;
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(m_impl->ctx, params) != 1) {
        EVP_MAC_CTX_free(m_impl->ctx);
        m_impl->ctx = nullptr;
    }
}

HmacSha256::~HmacSha256() = default;

bool HmacSha256::Ready() const {
    return m_impl && m_impl->ctx != nullptr;
}

bool HmacSha256::Compute(Bytes key, std::initializer_list<Bytes> parts, Digest& out) {
    if (!Ready() || EVP_MAC_init(m_impl->ctx, key.data(), key.size(), nullptr) != 1) {
        return false;
    }
    for (Bytes part : parts) {
        if (!part.empty() && EVP_MAC_update(m_impl->ctx, part.data(), part.size()) != 1) {
            return false;
        }
    }
    std::size_t length = 0;
    return EVP_MAC_final(m_impl->ctx, out.data(), &length, out.size()) == 1 && length == out.size();
}

struct Aes256Ctr::Impl {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    bool cipherSet = false;
    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
};

Aes256Ctr::Aes256Ctr() : m_impl(new (std::nothrow) Impl) {
    if (!m_impl) {
        return;
    }
    m_impl->cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    if (m_impl->cipher != nullptr) {
        m_impl->ctx = EVP_CIPHER_CTX_new();
    }
}

Aes256Ctr::~Aes256Ctr() = default;

bool Aes256Ctr::Ready() const {
    return m_impl && m_impl->ctx != nullptr;
}

bool Aes256Ctr::Apply(const Digest& key, uint8_t* data, std::size_t count) {
    static constexpr uint8_t kZeroCounter[16] = {};
    if (!Ready()) {
        return false;
    }
    // Only the first call names the cipher; later ones change the key and counter of the same context.
    const EVP_CIPHER* cipher = m_impl->cipherSet ? nullptr : m_impl->cipher;
    if (EVP_EncryptInit_ex2(m_impl->ctx, cipher, key.data(), kZeroCounter, nullptr) != 1) {
        return false;
    }
    m_impl->cipherSet = true;
    while (count > 0) {
        const std::size_t piece = std::min(count, kMaxPiece);
        int written = 0;
        if (EVP_EncryptUpdate(m_impl->ctx, data, &written, data, static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(written) != piece) {
            return false;
        }
        data += piece;
        count -= piece;
    }
    return true;
}

struct Sha256::Impl {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
};

Sha256::Sha256() : m_impl(new (std::nothrow) Impl) {
    if (!m_impl) {
        return;
    }
    m_impl->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m_impl->md != nullptr) {
        m_impl->ctx = EVP_MD_CTX_new();
    }
}

Sha256::~Sha256() = default;

bool Sha256::Ready() const {
    return m_impl && m_impl->ctx != nullptr;
}

bool Sha256::Start() {
    return Ready() && EVP_DigestInit_ex2(m_impl->ctx, m_impl->md, nullptr) == 1;
}

bool Sha256::Update(Bytes data) {
    if (!Ready()) {
        return false;
    }
    while (!data.empty()) {
        const std::size_t piece = std::min(data.size(), kMaxPiece);
        if (EVP_DigestUpdate(m_impl->ctx, data.data(), piece) != 1) {
            return false;
        }
        data = data.subspan(piece);
    }
    return true;
}

bool Sha256::Finish(Digest& out) {
    unsigned int length = 0;
    return Ready() && EVP_DigestFinal_ex(m_impl->ctx, out.data(), &length) == 1 && length == out.size();
}

} // namespace vtrplus
