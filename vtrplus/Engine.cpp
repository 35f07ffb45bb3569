#include "vtrplus/Engine.h"

#include "vtrplus/Crc32c.h"

#include <algorithm>
#include <argon2.h>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sched.h>
#include <string_view>

namespace vtrplus {

namespace {

constexpr uint8_t kSessionSalt[16] = {'t', 'a', 'r', 'n', 'w', 'i', 'c', 'k', ' ', 'v', 't', 'r', '+', ' ', 'v', '2'};
// The fuzz build's engine may derive its keys at a token cost, so that an input of method 4 takes
// microseconds instead of a 64 MiB pass: its keys then differ from every real build's. Only a build
// with the fuzzer's coverage instrumentation compiles with it; a normal build stops here.
#ifdef TARNWICK_FUZZ_LIGHT_KDF
#ifndef __clang__
#error "TARNWICK_FUZZ_LIGHT_KDF belongs to the fuzz build only (-DTARNWICK_FUZZ=ON with clang)"
#elif !__has_feature(coverage_sanitizer)
#error "TARNWICK_FUZZ_LIGHT_KDF belongs to the fuzz build only (-DTARNWICK_FUZZ=ON with clang)"
#endif
constexpr uint32_t kArgonPasses = 1;
constexpr uint32_t kArgonMemoryKiB = 8;
constexpr uint32_t kArgonLanes = 1;
#else
constexpr uint32_t kArgonPasses = 3;
constexpr uint32_t kArgonMemoryKiB = 64 * 1024;
constexpr uint32_t kArgonLanes = 2;
#endif
constexpr std::size_t kMasterKeySize = 64;

constexpr std::string_view kCheckLabel = "tarnwick-vtr 2 check";
constexpr std::string_view kChainLabel = "tarnwick-vtr 2 chain";
constexpr std::string_view kStateLabel = "tarnwick-vtr 2 state";
constexpr std::string_view kWideLabel = "tarnwick-vtr 2 wide";
constexpr std::string_view kNarrowLabel = "tarnwick-vtr 2 narrow";

constexpr uint8_t kReStructTag = 'R';
constexpr uint8_t kWriteBackTag = 'W';

Bytes AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Argon2id's 64 MiB in huge pages where the system has them: faulting the area in 4 KiB pages costs
// about as much as a whole pass over it. The area holds everything the password hashes into, so it is
// secret memory like the keys.
int AllocateArgonMemory(uint8_t** memory, std::size_t size) {
    *memory = static_cast<uint8_t*>(tarnwick::AllocateSecret(size, true));
    return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void FreeArgonMemory(uint8_t* memory, std::size_t size) {
    tarnwick::FreeSecret(memory, size);
}

// Argon2id over the password. The lanes fix the result; the two threads only share their work, so a
// system that cannot start a thread gets the same key on one.
bool MasterKey(const uint8_t* password, std::size_t length, uint8_t* out) {
    for (uint32_t threads : {kArgonLanes, 1u}) {
        argon2_context context{};
        context.out = out;
        context.outlen = kMasterKeySize;
        context.pwd = const_cast<uint8_t*>(password);
        context.pwdlen = static_cast<uint32_t>(length);
        context.salt = const_cast<uint8_t*>(kSessionSalt);
        context.saltlen = sizeof(kSessionSalt);
        context.t_cost = kArgonPasses;
        context.m_cost = kArgonMemoryKiB;
        context.lanes = kArgonLanes;
        context.threads = threads;
        context.version = ARGON2_VERSION_13;
        context.flags = ARGON2_DEFAULT_FLAGS;
        context.allocate_cbk = AllocateArgonMemory;
        context.free_cbk = FreeArgonMemory;
        const int result = argon2id_ctx(&context);
        if (result == ARGON2_OK) {
            return true;
        }
        if (result != ARGON2_THREAD_FAIL) {
            return false;
        }
    }
    return false;
}

// Whether a session started now may share its buffers with a helper thread.
bool HelperWanted() {
    const char* oneThread = std::getenv("TARNWICK_VTR_ONE_THREAD");
    if (oneThread != nullptr && std::strcmp(oneThread, "1") == 0) {
        return false;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
}

} // namespace

Engine::~Engine() {
    m_helper.Stop();
    for (Session& session : m_sessions) {
        Clear(session);
    }
}

int32_t Engine::BeginPrecalc() {
    if (m_precalc) {
        return 1;
    }
    m_precalc = true;
    // A failure here is not an error: the transform tries again when it needs the context.
    static_cast<void>(Hmac());
    return 0;
}

int32_t Engine::EndPrecalc() {
    m_precalc = false;
    ReleaseHmacWhenIdle();
    return 0;
}

int32_t Engine::StartSession(const uint8_t* password, std::size_t length) {
    if (password == nullptr || length == 0 || length > std::numeric_limits<uint32_t>::max() ||
        m_depth == kMaxSessions) {
        return -1;
    }
    HmacSha256* hmac = Hmac();
    tarnwick::SecretPtr<SessionKeys> keys = tarnwick::MakeSecret<SessionKeys>();
    uint32_t crc = 0;
    bool derived = false;
    auto derive = [&] { derived = DeriveKeys(password, length, *hmac, *keys, crc); };
    // Argon2id and the hashes leave copies of what they work on in their stack frames; on a stack of
    // secret pages those are wiped with it.
    if (hmac == nullptr || !keys || !tarnwick::RunOnSecretStack(derive) || !derived) {
        ReleaseHmacWhenIdle();
        return -1;
    }
    Session& session = m_sessions[m_depth];
    session.crc = crc;
    session.broken = false;
    session.keys = std::move(keys);
    session.handle = NextHandle();
    ++m_depth;
    m_helperAllowed = HelperWanted();
    return session.handle;
}

bool Engine::DeriveKeys(const uint8_t* password, std::size_t length, HmacSha256& hmac, SessionKeys& keys,
                        uint32_t& crc) {
    tarnwick::SecretPtr<std::array<uint8_t, kMasterKeySize>> master =
        tarnwick::MakeSecret<std::array<uint8_t, kMasterKeySize>>();
    if (!master || !MasterKey(password, length, master->data())) {
        return false;
    }
    SecretDigest check;
    SecretDigest chain;
    SecretDigest derived;
    bool ok = hmac.SetKey(Bytes(*master)) && hmac.Compute({AsBytes(kCheckLabel)}, check.bytes) &&
              hmac.Compute({AsBytes(kChainLabel)}, chain.bytes) &&
              hmac.Compute({AsBytes(kStateLabel)}, derived.bytes) && keys.state.SetKey(derived.bytes.data(), false);
    for (int r = 0; ok && r < kMaxTimes; ++r) {
        const uint8_t index = static_cast<uint8_t>(r);
        const auto i = static_cast<std::size_t>(r);
        ok = hmac.Compute({AsBytes(kWideLabel), Bytes(&index, 1)}, derived.bytes) &&
             keys.cipher.wide[i].SetKey(derived.bytes.data()) &&
             hmac.Compute({AsBytes(kNarrowLabel), Bytes(&index, 1)}, keys.cipher.narrow[i]);
        if (ok) {
            std::memcpy(keys.wideKeys[i].data(), derived.bytes.data(), kAesKeySize);
        }
    }
    master.reset();
    // The master key's states and the last subkey's hash state inside the HMAC object go too.
    hmac.Forget();
    crc = ReadLe32(check.bytes.data());
    std::memcpy(keys.tweak.chain.data(), chain.bytes.data(), 16);
    keys.tweak.position = 0;
    return ok;
}

int32_t Engine::EndLastSession() {
    if (m_depth > 0) {
        --m_depth;
        Clear(m_sessions[m_depth]);
        if (m_depth == 0) {
            m_helper.Stop();
        }
        ReleaseHmacWhenIdle();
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
    HmacSha256* hmac = Hmac();
    if (session->broken || hmac == nullptr ||
        !TransformBuffer(session->keys->cipher, *hmac, session->keys->tweak, data, count, times, decrypt)) {
        std::memset(data, 0, count);
    }
}

void Engine::ReStruct(int32_t handle, int32_t value) {
    if (Session* session = Find(handle)) {
        TweakState& tweak = session->keys->tweak;
        ++tweak.position;
        Block change{};
        change[0] = kReStructTag;
        const auto v = Le32(static_cast<uint32_t>(value));
        std::copy(v.begin(), v.end(), change.begin() + 4);
        for (std::size_t i = 0; i < 8; ++i) {
            change[8 + i] = static_cast<uint8_t>(tweak.position >> (8 * i));
        }
        Advance(*session, change);
    }
}

void Engine::WriteBack(int32_t handle, int32_t mode, int32_t value) {
    if (Session* session = Find(handle)) {
        Block change{};
        change[0] = kWriteBackTag;
        const auto m = Le32(static_cast<uint32_t>(mode));
        const auto v = Le32(static_cast<uint32_t>(value));
        std::copy(m.begin(), m.end(), change.begin() + 4);
        std::copy(v.begin(), v.end(), change.begin() + 8);
        Advance(*session, change);
    }
}

uint32_t Engine::WriteBackKey(const uint8_t* data, std::size_t count) {
    return Crc32c(data, count);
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

HmacSha256* Engine::Hmac() {
    if (!m_hmac) {
        m_hmac.reset(new (std::nothrow) HmacSha256);
        if (m_hmac && !m_hmac->Ready()) {
            m_hmac.reset();
        }
    }
    return m_hmac.get();
}

void Engine::ReleaseHmacWhenIdle() {
    if (m_depth == 0 && !m_precalc) {
        m_hmac.reset();
    } else if (m_hmac) {
        m_hmac->Forget();
    }
}

void Engine::Advance(Session& session, const Block& change) {
    Block& chain = session.keys->tweak.chain;
    Block input = chain;
    Block output;
    const ScopedWipe wipe(input, output);
    for (std::size_t i = 0; i < 16; ++i) {
        input[i] ^= change[i];
    }
    const bool applied = !session.broken && session.keys->state.Apply(input.data(), output.data(), 1);
    if (applied) {
        for (std::size_t i = 0; i < 16; ++i) {
            chain[i] ^= output[i];
        }
    }
    session.broken = !applied;
}

bool Engine::HelperReady(SessionKeys& keys) {
    m_helperAllowed = m_helperAllowed && m_helper.Start();
    if (m_helperAllowed && !keys.helperCipher) {
        tarnwick::SecretPtr<CipherKeys> cipher = tarnwick::MakeSecret<CipherKeys>();
        // On secret pages, like the session's other key schedules.
        bool keyed = true;
        auto keyHelper = [&] {
            for (std::size_t i = 0; keyed && i < keys.wideKeys.size(); ++i) {
                keyed = cipher->wide[i].SetKey(keys.wideKeys[i].data());
            }
        };
        if (cipher && tarnwick::RunOnSecretStack(keyHelper) && keyed) {
            keys.helperCipher = std::move(cipher);
        }
    }
    return m_helperAllowed && keys.helperCipher != nullptr;
}

void Engine::TransformChunks(int32_t handle, uint8_t* data, std::size_t stride, const int32_t* counts,
                             std::size_t chunks, int times, bool decrypt, int32_t reStructValue,
                             int32_t writeBackMode) {
    const bool writeBack = writeBackMode != 0;
    auto chunk = [&](std::size_t i) { return data + i * stride; };
    auto count = [&](std::size_t i) { return static_cast<std::size_t>(counts[i]); };
    // Decoding with write-back, a chunk's state takes the plaintext of the chunk before: one after another.
    // So do a short chunk (whose cipher uses the shared HMAC object) and a batch of one chunk.
    Session* session = Find(handle);
    bool together = session != nullptr && !(decrypt && writeBack) && chunks >= 2;
    for (std::size_t i = 0; together && i < chunks; ++i) {
        together = count(i) >= Hctr2::kMinimum;
    }
    if (!together || !HelperReady(*session->keys)) {
        for (std::size_t i = 0; i < chunks; ++i) {
            uint32_t key = writeBack && !decrypt ? WriteBackKey(chunk(i), count(i)) : 0;
            Transform(handle, chunk(i), count(i), times, decrypt);
            ReStruct(handle, reStructValue);
            if (writeBack) {
                key = decrypt ? WriteBackKey(chunk(i), count(i)) : key;
                WriteBack(handle, writeBackMode, static_cast<int32_t>(key));
            }
        }
        return;
    }
    SessionKeys& keys = *session->keys;
    for (std::size_t first = 0; first < chunks; first += kChunksAhead) {
        const std::size_t group = std::min(kChunksAhead, chunks - first);
        // The state each chunk is transformed under, made ahead: the state moves on by the same steps in
        // the same order as it does chunk by chunk, and no transform changes it.
        for (std::size_t j = 0; j < group; ++j) {
            keys.ahead[j] = keys.tweak;
            keys.aheadBroken[j] = session->broken;
            const uint32_t key = writeBack ? WriteBackKey(chunk(first + j), count(first + j)) : 0;
            ReStruct(handle, reStructValue);
            if (writeBack) {
                WriteBack(handle, writeBackMode, static_cast<int32_t>(key));
            }
        }
        ChunkWork work{keys, Hmac(), ::pthread_self(), chunk(first), stride, counts + first, group, times, decrypt};
        m_helper.RunBeside(RunChunks, &work);
    }
}

void Engine::RunChunks(void* context) {
    ChunkWork& work = *static_cast<ChunkWork*>(context);
    // Each thread has cipher contexts of its own.
    CipherKeys& cipher =
        ::pthread_equal(::pthread_self(), work.caller) != 0 ? work.keys.cipher : *work.keys.helperCipher;
    for (std::size_t i = work.next++; i < work.chunks; i = work.next++) {
        uint8_t* chunk = work.data + i * work.stride;
        const auto count = static_cast<std::size_t>(work.counts[i]);
        // As Transform does it: a chunk that cannot be transformed is zeroed.
        if (work.keys.aheadBroken[i] || work.hmac == nullptr ||
            !TransformBuffer(cipher, *work.hmac, work.keys.ahead[i], chunk, count, work.times, work.decrypt)) {
            std::memset(chunk, 0, count);
        }
    }
}

int32_t Engine::NextHandle() {
    // Handles are not reused soon, so a stale handle does not silently reach a newer session.
    do {
        m_lastHandle = m_lastHandle == std::numeric_limits<int32_t>::max() ? 1 : m_lastHandle + 1;
    } while (Find(m_lastHandle) != nullptr);
    return m_lastHandle;
}

void Engine::Clear(Session& session) {
    session.keys.reset();
    session.handle = 0;
    session.crc = 0;
    session.broken = false;
}

} // namespace vtrplus
