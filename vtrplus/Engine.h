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

#include "vtrplus/Hctr2.h"
#include "vtrplus/Primitives.h"
#include "vtrplus/WideBlock.h"

#include <array>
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
    [[nodiscard]] static uint32_t WriteBackKey(const uint8_t* data, std::size_t count);

private:
    // Everything derived from the password, in secret pages.
    struct SessionKeys {
        CipherKeys cipher;
        Aes256Ecb state;
        TweakState tweak;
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
    int32_t NextHandle();
    static void Clear(Session& session);

    std::array<Session, kMaxSessions> m_sessions{};
    std::size_t m_depth = 0;
    int32_t m_lastHandle = 0;
    bool m_precalc = false;
    std::unique_ptr<HmacSha256> m_hmac;
};

} // namespace vtrplus
