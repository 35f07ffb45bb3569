#pragma once

// The session side of the engine: a stack of password sessions, each holding the cipher keys of every
// repetition (fixed for the session) and a small state — a 16-byte chain and the chunk position —
// that enters the buffer cipher as its tweak and that restructuring and write-back move forward.
//
// A session's master key is Argon2id over the password (fixed domain salt, 64 MiB, 3 passes, 2 lanes
// run on two threads, 64 bytes); the check value, the first chain, the state key and the keys of the
// ten repetitions are HMACs of it under labels of their own, and the master key is wiped as soon as
// they are made. All of it runs on a short-lived thread whose stack is secret pages, so no copy that
// the hash and Argon2id code leave on that stack outlives the derivation (the two lanes' workers are
// threads of libargon2's own). A state change is AES-256 of the chain XOR the change under the state
// key, XORed with the chain again, so it cannot be undone even with the key.
//
// A run of chunks handed over at once is transformed on two threads where the states allow it: unless
// decoding with write-back, every chunk's state is known before any chunk is transformed (encoding
// takes the write-back value from the plaintext it has), so the states are made ahead, one after
// another on the calling thread, and then the chunks are shared with a helper thread (see
// HelperThread.h), which has cipher contexts of its own among the session's keys. The helper starts at
// the first such run and stops with the last session. A process whose environment sets
// TARNWICK_VTR_ONE_THREAD to 1 when a session starts, or that may run on one processor only, keeps
// that session's chunks on the calling thread. The bytes are the same either way.

#include "vtrplus/Hctr2.h"
#include "vtrplus/HelperThread.h"
#include "vtrplus/Primitives.h"
#include "vtrplus/WideBlock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vtrplus {

inline constexpr std::size_t kMaxSessions = 64;

class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // 0 when this starts a precalculation, 1 when one was already active.
    int32_t BeginPrecalc();
    // Always 0.
    int32_t EndPrecalc();

    // A positive handle, or -1 (empty password, full stack, no memory).
    int32_t StartSession(const uint8_t* password, std::size_t length);
    // Sessions left after ending the newest.
    int32_t EndLastSession();
    [[nodiscard]] int32_t SessionCount() const { return static_cast<int32_t>(m_depth); }

    // 0 for a handle that is not open.
    [[nodiscard]] uint32_t SessionCrc(int32_t handle) const;
    // Nothing for a handle that is not open; a buffer is zeroed when the cipher cannot run (a context
    // failed, now or in an earlier state change of the session) rather than leave it in between.
    void Transform(int32_t handle, uint8_t* data, std::size_t count, int times, bool decrypt);
    void ReStruct(int32_t handle, int32_t value);
    void WriteBack(int32_t handle, int32_t mode, int32_t value);
    // The chunks data + i * stride (counts[i] bytes each, i < chunks) in order, each transformed, then the
    // state restructured with reStructValue and, for a non-zero writeBackMode, written back with that
    // mode and the write-back key of the chunk's plaintext: the result of those calls chunk by chunk.
    void TransformChunks(int32_t handle, uint8_t* data, std::size_t stride, const int32_t* counts, std::size_t chunks,
                         int times, bool decrypt, int32_t reStructValue, int32_t writeBackMode);
    [[nodiscard]] static uint32_t WriteBackKey(const uint8_t* data, std::size_t count);

private:
    // How many chunks' states are made ahead at a time.
    static constexpr std::size_t kChunksAhead = 64;

    // Everything derived from the password, in secret pages.
    struct SessionKeys {
        CipherKeys cipher;
        // The wide keys again, in cipher contexts for the helper thread (its narrow keys stay unset: short
        // buffers stay on the calling thread), made and keyed from wideKeys when a run is first shared
        // with it: most sessions (every file of one batch) never share one.
        tarnwick::SecretPtr<CipherKeys> helperCipher;
        std::array<std::array<uint8_t, kAesKeySize>, kMaxTimes> wideKeys{};
        Aes256Ecb state;
        TweakState tweak;
        // The states of the chunks of a run, made ahead of their transforms, and whether the session was
        // broken at each.
        std::array<TweakState, kChunksAhead> ahead{};
        std::array<bool, kChunksAhead> aheadBroken{};
    };
    // A run of chunks as both threads see it; each takes the next chunk from `next`.
    struct ChunkWork {
        SessionKeys& keys;
        HmacSha256* hmac;
        pthread_t caller;
        uint8_t* data;
        std::size_t stride;
        const int32_t* counts;
        std::size_t chunks;
        int times;
        bool decrypt;
        std::atomic<std::size_t> next{0};
    };
    struct Session {
        int32_t handle = 0;
        uint32_t crc = 0;
        // Set when a state change failed: the state no longer matches the peer's, so the session is unusable.
        bool broken = false;
        tarnwick::SecretPtr<SessionKeys> keys;
    };

    // Argon2id over the password, then every key of the session from its result, which is wiped.
    // False when a step failed.
    static bool DeriveKeys(const uint8_t* password, std::size_t length, HmacSha256& hmac, SessionKeys& keys,
                           uint32_t& crc);
    Session* Find(int32_t handle);
    const Session* Find(int32_t handle) const;
    HmacSha256* Hmac();
    // Called whenever a session's keys have been used: the shared HMAC object keeps nothing of them.
    void ReleaseHmacWhenIdle();
    void Advance(Session& session, const Block& change);
    // Whether this session may use the helper and it runs (started, and keyed for keys, if need be).
    bool HelperReady(SessionKeys& keys);
    static void RunChunks(void* work);
    int32_t NextHandle();
    static void Clear(Session& session);

    std::array<Session, kMaxSessions> m_sessions{};
    std::size_t m_depth = 0;
    int32_t m_lastHandle = 0;
    bool m_precalc = false;
    std::unique_ptr<HmacSha256> m_hmac;
    HelperThread m_helper;
    // Whether the newest session may use the helper; cleared, too, when the helper could not start.
    bool m_helperAllowed = false;
};

} // namespace vtrplus
