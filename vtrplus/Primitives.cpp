#include "vtrplus/Primitives.h"

#include <algorithm>
#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vtrplus {

namespace {

// EVP_EncryptUpdate takes int lengths.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

} // namespace

void Wipe(void* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

struct Aes256Ctr::Impl {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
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
    // The cipher is named once here, where OpenSSL allocates the context's cipher state, so that every
    // Apply only changes key and counter of the live context.
    if (m_impl->ctx != nullptr && EVP_EncryptInit_ex2(m_impl->ctx, m_impl->cipher, nullptr, nullptr, nullptr) != 1) {
        EVP_CIPHER_CTX_free(m_impl->ctx);
        m_impl->ctx = nullptr;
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
    if (EVP_EncryptInit_ex2(m_impl->ctx, nullptr, key.data(), kZeroCounter, nullptr) != 1) {
        return false;
    }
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

} // namespace vtrplus
