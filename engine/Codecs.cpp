/*
 * Gives the default batch transforms, which hand each slot of a batch to the codec's single-chunk
 * Encode or Decode in file order, and the code-file codec, which runs every chunk through the
 * shared cipher.
 */
#include "engine/Codecs.h"

namespace tarnwick {

void ChunkCodec::EncodeBatch(ChunkBatch& batch) {
    for (std::size_t i = 0; i < batch.size; ++i) {
        batch.counts[i] = Encode(batch.Slot(i), batch.counts[i]);
    }
}

std::size_t ChunkCodec::DecodeBatch(ChunkBatch& batch, std::string& error) {
    for (std::size_t i = 0; i < batch.size; ++i) {
        const auto plain = Decode(batch.Slot(i), batch.counts[i], error);
        // Stops at the first piece that fails. Counts from that slot on keep their read lengths,
        // and the return value tells the caller how many slots were decoded.
        if (!plain) {
            return i;
        }
        batch.counts[i] = *plain;
    }
    return batch.size;
}

std::size_t CodeFileCodec::Encode(uint8_t* buffer, std::size_t count) {
    m_cipher.Apply(buffer, count);
    return count;
}

std::optional<std::size_t> CodeFileCodec::Decode(uint8_t* buffer, std::size_t count, std::string&) {
    // In unmasked formats the legacy unscramble runs before the cipher step; in masked formats it
    // runs after it.
    if (m_legacyVtr && !m_masked) {
        ChunkUnscramble({buffer, count}, m_rounds);
    }
    m_cipher.Apply(buffer, count);
    if (m_legacyVtr && m_masked) {
        ChunkUnscramble({buffer, count}, m_rounds);
    }
    return count;
}

std::string MethodNameFor(int method, const VersionFeatures& features) {
    if ((method == kMethodBFish || method == kMethodTDes) && !features.standardCiphers) {
        return "outdated " + std::to_string(method);
    }
    return MethodDisplayName(method);
}

} // namespace tarnwick
