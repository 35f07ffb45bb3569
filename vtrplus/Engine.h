#pragma once

// The session side of the engine: a stack of password sessions, each holding a 32-byte chain state that
// the buffer cipher is keyed by and that restructuring and write-back move forward one way.
//
// A session key is Argon2id over the password (fixed domain salt, 64 MiB, 3 passes, 1 lane, 64 bytes);
// the chain state and the check value are HMACs of that key under labels of their own, and the key
// itself is wiped as soon as both are made. The OpenSSL contexts live while a session or a
// precalculation is open and are freed (their last keys wiped) when neither is.

#include "vtrplus/Primitives.h"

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
    [[nodiscard]] uint32_t WriteBackKey(const uint8_t* data, std::size_t count);

private:
    struct Session {
        int32_t handle = 0;
        uint32_t crc = 0;
        // Set when a state change failed: the state no longer matches the peer's, so the session is unusable.
        bool broken = false;
        Digest state{};
    };

    Session* Find(int32_t handle);
    const Session* Find(int32_t handle) const;
    CryptoSet* Crypto();
    void ReleaseCryptoWhenIdle();
    void Advance(Session& session, std::initializer_list<Bytes> input);
    int32_t NextHandle();

    std::array<Session, kMaxSessions> m_sessions{};
    std::size_t m_depth = 0;
    int32_t m_lastHandle = 0;
    bool m_precalc = false;
    std::unique_ptr<CryptoSet> m_crypto;
};

} // namespace vtrplus
