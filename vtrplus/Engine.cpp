#include "vtrplus/Engine.h"

#include "vtrplus/WideBlock.h"

#include <argon2.h>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace vtrplus {

namespace {

constexpr uint8_t kSessionSalt[16] = {'t', 'a', 'r', 'n', 'w', 'i', 'c', 'k', ' ', 'v', 't', 'r', '+', ' ', 'v', '1'};
constexpr uint32_t kArgonPasses = 3;
constexpr uint32_t kArgonMemoryKiB = 64 * 1024;
constexpr uint32_t kArgonLanes = 1;
constexpr std::size_t kSessionKeySize = 64;

constexpr std::string_view kChainLabel = "tarnwick-vtr chain v1";
constexpr std::string_view kCheckLabel = "tarnwick-vtr check v1";
constexpr std::string_view kReStructLabel = "tarnwick-vtr restruct v1";
constexpr std::string_view kWriteBackLabel = "tarnwick-vtr write-back v1";
constexpr std::string_view kWriteBackKeyLabel = "tarnwick-vtr write-back key v1";

Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

Engine::~Engine() {
    Wipe(m_sessions.data(), sizeof(m_sessions));
    m_crypto.reset();
}

int32_t Engine::BeginPrecalc() {
    if (m_precalc) {
        return 1;
    }
    m_precalc = true;
    // A failure here is not an error: the transform tries again when it needs the contexts.
    static_cast<void>(Crypto());
    return 0;
}

int32_t Engine::EndPrecalc() {
    m_precalc = false;
    ReleaseCryptoWhenIdle();
    return 0;
}

int32_t Engine::StartSession(const uint8_t* password, std::size_t length) {
    if (password == nullptr || length == 0 || length > std::numeric_limits<uint32_t>::max() ||
        m_depth == kMaxSessions) {
        return -1;
    }
    CryptoSet* crypto = Crypto();
    if (crypto == nullptr) {
        return -1;
    }
    uint8_t key[kSessionKeySize];
    if (argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password, length, kSessionSalt,
                          sizeof(kSessionSalt), key, sizeof(key)) != ARGON2_OK) {
        Wipe(key, sizeof(key));
        ReleaseCryptoWhenIdle();
        return -1;
    }
    Session& session = m_sessions[m_depth];
    SecretDigest check;
    const bool ok = crypto->hmac.SetKey(Bytes(key, sizeof(key))) &&
                    crypto->hmac.Compute({AsBytes(kChainLabel)}, session.state) &&
                    crypto->hmac.Compute({AsBytes(kCheckLabel)}, check.bytes);
    Wipe(key, sizeof(key));
    if (!ok) {
        Wipe(&session, sizeof(session));
        ReleaseCryptoWhenIdle();
        return -1;
    }
    session.crc = ReadLe32(check.bytes.data());
    session.broken = false;
    session.handle = NextHandle();
    ++m_depth;
    return session.handle;
}

int32_t Engine::EndLastSession() {
    if (m_depth > 0) {
        --m_depth;
        Wipe(&m_sessions[m_depth], sizeof(Session));
        ReleaseCryptoWhenIdle();
    }
    return static_cast<int32_t>(m_depth);
}

uint32_t Engine::SessionCrc(int32_t handle) const {
    const Session* session = Find(handle);
    return session != nullptr ? session->crc : 0;
}

void Engine::Transform(int32_t handle, uint8_t* data, std::size_t count, int times, bool decrypt) {
    Session* session = Find(handle);
    if (session == nullptr || count == 0) {
        return;
    }
    CryptoSet* crypto = Crypto();
    if (session->broken || crypto == nullptr ||
        !TransformBuffer(*crypto, session->state, data, count, times, decrypt)) {
        std::memset(data, 0, count);
    }
}

void Engine::ReStruct(int32_t handle, int32_t value) {
    if (Session* session = Find(handle)) {
        const auto v = Le32(static_cast<uint32_t>(value));
        Advance(*session, {AsBytes(kReStructLabel), v});
    }
}

void Engine::WriteBack(int32_t handle, int32_t mode, int32_t value) {
    if (Session* session = Find(handle)) {
        const auto m = Le32(static_cast<uint32_t>(mode));
        const auto v = Le32(static_cast<uint32_t>(value));
        Advance(*session, {AsBytes(kWriteBackLabel), m, v});
    }
}

uint32_t Engine::WriteBackKey(const uint8_t* data, std::size_t count) {
    CryptoSet* crypto = Crypto();
    Digest digest{};
    const bool ok = crypto != nullptr && crypto->sha.Start() && crypto->sha.Update(AsBytes(kWriteBackKeyLabel)) &&
                    crypto->sha.Update(Bytes(data, count)) && crypto->sha.Finish(digest);
    const uint32_t key = ok ? ReadLe32(digest.data()) : 0;
    Wipe(digest.data(), digest.size());
    ReleaseCryptoWhenIdle();
    return key;
}

Engine::Session* Engine::Find(int32_t handle) {
    return const_cast<Session*>(static_cast<const Engine*>(this)->Find(handle));
}

const Engine::Session* Engine::Find(int32_t handle) const {
    if (handle <= 0) {
        return nullptr;
    }
    for (std::size_t i = 0; i < m_depth; ++i) {
        if (m_sessions[i].handle == handle) {
            return &m_sessions[i];
        }
    }
    return nullptr;
}

CryptoSet* Engine::Crypto() {
    if (!m_crypto) {
        m_crypto.reset(new (std::nothrow) CryptoSet);
        if (m_crypto && !m_crypto->Ready()) {
            m_crypto.reset();
        }
    }
    return m_crypto.get();
}

void Engine::ReleaseCryptoWhenIdle() {
    if (m_depth == 0 && !m_precalc) {
        m_crypto.reset();
    }
}

void Engine::Advance(Session& session, std::initializer_list<Bytes> input) {
    CryptoSet* crypto = Crypto();
    SecretDigest next;
    if (session.broken || crypto == nullptr || !crypto->hmac.Compute(session.state, input, next.bytes)) {
        session.broken = true;
        return;
    }
    session.state = next.bytes;
}

int32_t Engine::NextHandle() {
    // Handles are not reused soon, so a stale handle does not silently reach a newer session.
    do {
        m_lastHandle = m_lastHandle == std::numeric_limits<int32_t>::max() ? 1 : m_lastHandle + 1;
    } while (Find(m_lastHandle) != nullptr);
    return m_lastHandle;
}

} // namespace vtrplus
