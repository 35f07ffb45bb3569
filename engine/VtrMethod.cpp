#include "engine/MethodParts.h"

#include "vtrplus/VTRplus.h"

#include <array>

namespace tarnwick {

namespace {

constexpr int32_t kHigh = static_cast<int32_t>(kChunkBufferSize) - 1;

// Method 4: the engine's wide-block cipher per chunk, the session advanced after every chunk and,
// with write-back, fed a hash of the chunk's plaintext. The session and the precalculation end
// with the codec, whichever way the run ends.
class VtrCodec final : public ChunkCodec {
public:
    VtrCodec(int32_t session, int times, bool writeBack) : m_session(session), m_times(times), m_writeBack(writeBack) {}
    ~VtrCodec() override {
        VTR_EndPrecalc8k();
        VTR_EndLastSession();
    }
    VtrCodec(const VtrCodec&) = delete;
    VtrCodec& operator=(const VtrCodec&) = delete;

    std::size_t Encode(uint8_t* buffer, std::size_t count) override {
        const auto n = static_cast<int32_t>(count);
        int32_t key = 0;
        if (m_writeBack) {
            key = VTR_GetWriteBackKey(buffer, kHigh, n);
        }
        VTR_EncryptBuffer(buffer, kHigh, n, m_times, m_session);
        VTR_ReStructSession(m_session, 8192);
        if (m_writeBack) {
            VTR_SessionWriteBack(m_session, 1, key);
        }
        return count;
    }

    std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string&) override {
        const auto n = static_cast<int32_t>(count);
        VTR_DecryptBuffer(buffer, kHigh, n, m_times, m_session);
        VTR_ReStructSession(m_session, 8192);
        if (m_writeBack) {
            VTR_SessionWriteBack(m_session, 1, VTR_GetWriteBackKey(buffer, kHigh, n));
        }
        return count;
    }

    // A batch in one call, so that the engine may transform several chunks at once: the same calls in
    // the same order as Encode and Decode make chunk by chunk.
    void EncodeBatch(ChunkBatch& batch) override { TransformBatch(batch, false); }

    std::size_t DecodeBatch(ChunkBatch& batch, std::string&) override {
        TransformBatch(batch, true);
        return batch.size;
    }

    // The engine is called from that thread only while the loop runs, one batch after another.
    bool WorthAThread() const override { return true; }

private:
    void TransformBatch(ChunkBatch& batch, bool decode) {
        std::array<int32_t, ChunkBatch::kCapacity> counts{};
        for (std::size_t i = 0; i < batch.size; ++i) {
            counts[i] = static_cast<int32_t>(batch.counts[i]);
        }
        const auto chunks = static_cast<int32_t>(batch.size);
        const int32_t high = chunks * static_cast<int32_t>(kChunkBufferSize) - 1;
        const int32_t mode = m_writeBack ? 1 : 0;
        if (decode) {
            VTR_DecryptChunks(batch.slots, high, static_cast<int32_t>(kChunkBufferSize), counts.data(), chunks, m_times,
                              m_session, 8192, mode);
        } else {
            VTR_EncryptChunks(batch.slots, high, static_cast<int32_t>(kChunkBufferSize), counts.data(), chunks, m_times,
                              m_session, 8192, mode);
        }
    }

    int32_t m_session;
    int32_t m_times;
    bool m_writeBack;
};

// Starts a session; -1 shows the warning and ends the precalculation again.
int32_t StartSession(WindowOperations& ops, std::string_view password) {
    const auto length = static_cast<int32_t>(password.size());
    const int32_t session =
        VTR_StartSession(reinterpret_cast<const uint8_t*>(password.data()), length > 0 ? length - 1 : 0, length);
    if (session == -1) {
        ops.ShowWarning("Can't create session of VTR+!");
        VTR_EndPrecalc8k();
    }
    return session;
}

} // namespace

std::string EngineVersionText() {
    return std::to_string(GetDLLVersionHigh()) + "." + std::to_string(GetDLLVersionLo());
}

void EndEnginePrecalc() {
    VTR_EndPrecalc8k();
}

EncodeSetup SetUpVtrEncode(WindowOperations& ops, const RunSettings& settings) {
    EncodeSetup setup;
    if (VTR_BeginPrecalc8k() != 0) {
        ops.ShowMessage("#prclc initialized(!)");
    }
    ops.PumpEvents();
    const int32_t session = StartSession(ops, settings.password);
    if (session == -1) {
        return setup;
    }
    setup.checkMask = static_cast<uint32_t>(VTR_GetSessionCRC(session));
    setup.codec = std::make_unique<VtrCodec>(session, settings.vtrTimes, settings.writeBack);
    return setup;
}

DecodeSetup SetUpVtrDecode(WindowOperations& ops, const VersionFeatures& features, const RunSettings& settings,
                           bool writeBack) {
    DecodeSetup setup;
    if (features.vtrPrecalc) {
        (void)VTR_BeginPrecalc8k();
    }
    const int32_t session = StartSession(ops, settings.password);
    if (session == -1) {
        return setup;
    }
    setup.checkMask = static_cast<uint32_t>(VTR_GetSessionCRC(session));
    setup.codec = std::make_unique<VtrCodec>(session, settings.vtrTimes, writeBack);
    return setup;
}

} // namespace tarnwick
