#include "engine/MethodParts.h"

#include "ciphers/BlockCiphers.h"

#include <openssl/crypto.h>

namespace tarnwick {

namespace {

// Methods 2, 3 and 6: every chunk sealed on its own under the working key, whose slots take the
// chunk digests when the format evolves the key.
class SealedCodec final : public ChunkCodec {
public:
    SealedCodec(int method, std::string_view password, ChunkVariant variant, bool evolve)
        : m_sealer(method), m_key(MakeSecretOrThrow<WorkingKey>()), m_variant(variant), m_evolve(evolve) {
        m_key->bytes = DeriveKey(method, password);
    }
    SealedCodec(const SealedCodec&) = delete;
    SealedCodec& operator=(const SealedCodec&) = delete;

    std::size_t Encode(uint8_t* buffer, std::size_t count) override {
        const uint32_t digest = ChunkDigest({buffer, count});
        const std::size_t sealed = m_sealer.SealChunk(m_key->bytes, buffer, count);
        m_key->Fold(digest);
        return sealed;
    }

    // The key of every chunk is known from the plaintext before any is sealed, so the sealer may work
    // on several chunks at once.
    void EncodeBatch(ChunkBatch& batch) override {
        std::array<std::array<uint8_t, 16>, ChunkBatch::kCapacity> keys;
        std::array<uint8_t*, ChunkBatch::kCapacity> buffers;
        for (std::size_t i = 0; i < batch.size; ++i) {
            buffers[i] = batch.Slot(i);
            keys[i] = m_key->bytes;
            m_key->Fold(ChunkDigest({buffers[i], batch.counts[i]}));
        }
        m_sealer.SealChunks({keys.data(), batch.size}, {buffers.data(), batch.size}, {batch.counts.data(), batch.size});
        OPENSSL_cleanse(keys.data(), sizeof(keys));
    }

    std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string& error) override {
        const auto plain = m_sealer.OpenChunk(m_key->bytes, m_variant, buffer, count);
        if (!plain) {
            error = kInvalidFileFormat;
            return std::nullopt;
        }
        if (m_evolve) {
            m_key->Fold(ChunkDigest({buffer, *plain}));
        }
        return plain;
    }

private:
    ChunkSealer m_sealer;
    // The key evolves with every chunk, so it lives in secret pages for the whole run.
    SecretPtr<WorkingKey> m_key;
    ChunkVariant m_variant;
    bool m_evolve;
};

} // namespace

EncodeSetup SetUpBlockEncode(int method, const RunSettings& settings) {
    EncodeSetup setup;
    setup.codec = std::make_unique<SealedCodec>(method, settings.password, ChunkVariant::Current, true);
    setup.checkMask = kStandardCheckMask;
    return setup;
}

DecodeSetup SetUpBlockDecode(int method, const VersionFeatures& features, const RunSettings& settings) {
    DecodeSetup setup;
    const bool current = features.keyEvolution || method == kMethodAes;
    setup.codec = std::make_unique<SealedCodec>(
        method, settings.password, current ? ChunkVariant::Current : ChunkVariant::Outdated, features.keyEvolution);
    setup.checkMask = kStandardCheckMask;
    return setup;
}

} // namespace tarnwick
