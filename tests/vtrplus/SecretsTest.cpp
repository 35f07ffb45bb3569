// What the engine leaves in memory: no key derived for a session survives it, and a session's keys sit
// in locked pages while it lasts. The engine runs in a child process whose memory the test reads from
// outside, so that nothing the test itself computes can be mistaken for a leftover.

// The expected HMAC states come from OpenSSL's plain SHA-256 block functions.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <argon2.h>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtrtest {
namespace {

using Key = std::array<uint8_t, 32>;

// The engine's key schedule, as its format fixes it: Argon2id (64 MiB, 3 passes, 2 lanes) over the
// password under a fixed salt, then HMAC-SHA-256 of that master key under one label per key.
constexpr char kSalt[] = "tarnwick vtr+ v2";

Buffer MasterKey(std::string_view password) {
    Buffer master(64);
    EXPECT_EQ(
        argon2id_hash_raw(3, 64 * 1024, 2, password.data(), password.size(), kSalt, 16, master.data(), master.size()),
        ARGON2_OK);
    return master;
}

Key Hmac(const Buffer& key, const Buffer& message) {
    Key out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &length);
    return out;
}

Buffer Labelled(std::string_view label, int index = -1) {
    Buffer message = Bytes(label);
    if (index >= 0) {
        message.push_back(static_cast<uint8_t>(index));
    }
    return message;
}

// SHA-256 keeps its state as eight native 32-bit words: a digest held in a hash object's state is its
// bytes with every four reversed (on this little-endian machine).
Buffer AsStateWords(const Key& digest) {
    Buffer words(digest.begin(), digest.end());
    for (std::size_t i = 0; i < words.size(); i += 4) {
        std::reverse(words.begin() + static_cast<std::ptrdiff_t>(i),
                     words.begin() + static_cast<std::ptrdiff_t>(i) + 4);
    }
    return words;
}

// The inner hash state an HMAC object keeps for a key of at most 64 bytes: SHA-256 after the key XOR
// the inner pad.
Buffer InnerState(const Buffer& key) {
    std::array<uint8_t, 64> block{};
    std::copy(key.begin(), key.end(), block.begin());
    for (uint8_t& b : block) {
        b ^= 0x36;
    }
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, block.data(), block.size());
    Buffer state(sizeof(ctx.h));
    std::memcpy(state.data(), ctx.h, sizeof(ctx.h));
    return state;
}

struct Needle {
    std::string name;
    Buffer bytes;
};

// Every key of a session under password and every form in which a hash object could hold one, plus
// the per-call key of a 5-byte buffer encrypted once at the session's start.
std::vector<Needle> SessionSecrets(std::string_view password) {
    const Buffer master = MasterKey(password);
    std::vector<Needle> needles{{"master key", master}, {"master key as an HMAC key state", InnerState(master)}};
    auto add = [&](const std::string& name, const Key& key) {
        needles.push_back({name, Buffer(key.begin(), key.end())});
        needles.push_back({name + " as a hash state", AsStateWords(key)});
        needles.push_back({name + " as an HMAC key state", InnerState(Buffer(key.begin(), key.end()))});
    };
    const Key chain = Hmac(master, Labelled("tarnwick-vtr 2 chain"));
    add("check value key", Hmac(master, Labelled("tarnwick-vtr 2 check")));
    add("chain digest", chain);
    // A session keeps the first half as its chain.
    needles.push_back({"chain", Buffer(chain.begin(), chain.begin() + 16)});
    add("state key", Hmac(master, Labelled("tarnwick-vtr 2 state")));
    for (int r = 0; r < 10; ++r) {
        add("wide key " + std::to_string(r), Hmac(master, Labelled("tarnwick-vtr 2 wide", r)));
        add("narrow key " + std::to_string(r), Hmac(master, Labelled("tarnwick-vtr 2 narrow", r)));
    }
    // The tweak of a buffer: chain (16), position (8), length (4), repetition count, repetition index.
    Buffer tweak(32, 0);
    std::copy(chain.begin(), chain.begin() + 16, tweak.begin());
    tweak[24] = 5;
    tweak[28] = 1;
    const Key narrow0 = Hmac(master, Labelled("tarnwick-vtr 2 narrow", 0));
    add("short-buffer key", Hmac(Buffer(narrow0.begin(), narrow0.end()), tweak));
    return needles;
}

// Needles and memory are compared with this added to every byte: the expected keys are computed in a
// child of their own, so this process never holds one in the clear and no child forked later can
// carry one. Masking twice must not give the bytes back (as XOR would): a child forked after a scan
// carries the masked copy of memory that held masked needles.
constexpr uint8_t kMask = 0x5B;

void Mask(Buffer& bytes) {
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(b + kMask);
    }
}

Buffer ReadAll(int fd) {
    Buffer all;
    uint8_t piece[4096];
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) {
        all.insert(all.end(), piece, piece + n);
    }
    return all;
}

std::vector<Needle> MaskedSessionSecrets(const std::string& password) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        for (Needle& needle : SessionSecrets(password)) {
            Mask(needle.bytes);
            const uint32_t sizes[2] = {static_cast<uint32_t>(needle.name.size()),
                                       static_cast<uint32_t>(needle.bytes.size())};
            (void)!::write(channel[1], sizes, sizeof sizes);
            (void)!::write(channel[1], needle.name.data(), needle.name.size());
            (void)!::write(channel[1], needle.bytes.data(), needle.bytes.size());
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    const Buffer stream = ReadAll(channel[0]);
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    std::vector<Needle> needles;
    for (std::size_t at = 0; at + 8 <= stream.size();) {
        uint32_t sizes[2];
        std::memcpy(sizes, stream.data() + at, sizeof sizes);
        at += sizeof sizes;
        Needle needle;
        needle.name.assign(reinterpret_cast<const char*>(stream.data() + at), sizes[0]);
        at += sizes[0];
        needle.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + sizes[1]));
        at += sizes[1];
        needles.push_back(std::move(needle));
    }
    EXPECT_FALSE(needles.empty());
    return needles;
}

// A mapping of a process as read through /proc: its name ("[stack]", a file, "anonymous"), whether it
// is secret memory (left out of dumps, as only secret pages are) and its bytes, masked.
struct Region {
    std::string name;
    bool secret = false;
    Buffer bytes;
};

// The start and end of a mapping from the first field of its /proc/pid/smaps header line; false for
// the other lines.
bool MappingRange(const std::string& line, uint64_t& begin, uint64_t& end) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space ||
        line.find_first_not_of("0123456789abcdef") != dash) {
        return false;
    }
    begin = std::stoull(line.substr(0, dash), nullptr, 16);
    end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    return true;
}

// Every readable mapping of process pid, read through /proc/pid/mem.
std::vector<Region> ReadableMemory(pid_t pid) {
    struct Mapping {
        uint64_t begin;
        uint64_t end;
        bool readable;
        Region region;
    };
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        uint64_t begin = 0;
        uint64_t end = 0;
        if (MappingRange(line, begin, end)) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, name;
            fields >> range >> perms >> offset >> device >> inode >> name;
            mappings.push_back(
                {begin, end, !perms.empty() && perms[0] == 'r', {name.empty() ? "anonymous" : name, false, {}}});
        } else if (!mappings.empty() && line.rfind("VmFlags:", 0) == 0) {
            mappings.back().region.secret = (line + " ").find(" dd ") != std::string::npos;
        }
    }
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    std::vector<Region> regions;
    for (Mapping& m : mappings) {
        // Terabytes of sanitizer shadow in an instrumented build hold no copy of anything.
        if (!m.readable || m.region.name == "[vvar]" || m.end - m.begin > (uint64_t{1} << 32)) {
            continue;
        }
        m.region.bytes.resize(m.end - m.begin);
        const ssize_t got = ::pread(mem, m.region.bytes.data(), m.region.bytes.size(), static_cast<off_t>(m.begin));
        m.region.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        Mask(m.region.bytes);
        regions.push_back(std::move(m.region));
    }
    ::close(mem);
    return regions;
}

// Runs work in a child process, then hands the child's readable memory to look, and ends the child.
template <class Work> std::vector<Region> MemoryAfter(Work work) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        work();
        const char done = 1;
        (void)!::write(ready[1], &done, 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char done = 0;
    EXPECT_EQ(::read(ready[0], &done, 1), 1);
    std::vector<Region> memory = ReadableMemory(child);
    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return memory;
}

// The needles found in the regions that where accepts, each named with the regions that hold it.
template <class Where = bool (*)(const Region&)>
std::vector<std::string> Found(
    const std::vector<Region>& memory, const std::vector<Needle>& needles,
    Where where = [](const Region&) { return true; }) {
    std::vector<std::string> found;
    for (const Needle& needle : needles) {
        std::string places;
        for (const Region& region : memory) {
            if (where(region) && ::memmem(region.bytes.data(), region.bytes.size(), needle.bytes.data(),
                                          needle.bytes.size()) != nullptr) {
                places += (places.empty() ? " in " : ", ") + region.name + (region.secret ? " (secret)" : "");
            }
        }
        if (!places.empty()) {
            found.push_back(needle.name + places);
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + "; ";
    }
    return text;
}

// A session that encrypts short buffers leaves per-call keys in the shared HMAC object; one that
// does not leaves the last subkey it derived. A precalculation keeps that object alive past the end.
struct ScanCase {
    const char* name;
    bool precalc;
    bool shortBuffer;
};

TEST(SessionMemory, NoKeyOfAnEndedSessionIsLeftAnywhere) {
    const std::string password = "memory scan password 7f3a";
    const ScanCase cases[] = {{"precalculation, long buffers only", true, false},
                              {"precalculation, a short buffer", true, true},
                              {"no precalculation", false, true}};
    std::vector<std::vector<Region>> memories;
    for (const ScanCase& c : cases) {
        memories.push_back(MemoryAfter([&] {
            if (c.precalc) {
                VTR_BeginPrecalc8k();
            }
            const int32_t session = Start(password);
            if (session <= 0) {
                ::_exit(3);
            }
            Buffer data = Pattern(8192, 4);
            VTR_EncryptBuffer(data.data(), High(data), Count(data), 10, session);
            if (c.shortBuffer) {
                Buffer small = Pattern(5, 5);
                VTR_EncryptBuffer(small.data(), High(small), Count(small), 1, session);
            }
            VTR_EndLastSession();
        }));
    }
    const std::vector<Needle> needles = MaskedSessionSecrets(password);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_FALSE(memories[i].empty());
        EXPECT_EQ(Joined(Found(memories[i], needles)), "");
    }
}

// Whether names (from Found) name the needle.
bool Names(const std::vector<std::string>& names, const std::string& needle) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.rfind(needle + " in ", 0) == 0; });
}

// While a session lasts its keys are in memory (which also shows that the scan finds them), but the
// HMAC object keeps nothing of the master key they were derived from.
TEST(SessionMemory, AnOpenSessionHoldsItsKeysAndNothingTheyCameFrom) {
    const std::string password = "memory scan password 7f3a";
    const std::vector<Region> memory = MemoryAfter([&] {
        VTR_BeginPrecalc8k();
        if (Start(password) <= 0) {
            ::_exit(3);
        }
    });
    const std::vector<std::string> found = Found(memory, MaskedSessionSecrets(password));
    auto has = [&](const std::string& name) { return Names(found, name); };
    EXPECT_TRUE(has("narrow key 9")) << Joined(found);
    EXPECT_TRUE(has("chain")) << Joined(found);
    for (const char* gone : {"master key as an HMAC key state", "chain digest as a hash state"}) {
        EXPECT_FALSE(has(gone)) << gone;
    }
}

// While a session lasts, its keys are in its own secret pages and nowhere else: not on the stack of the
// thread that opened it, whatever the hash and Argon2id code leave on theirs, nor anywhere on the heap.
// The raw AES keys are the one exception: an AES-256 key schedule begins with its key, and OpenSSL keeps
// the schedules in its own memory, so those are only looked for on the stack. A stray copy came and
// went from one start to the next, so the session is opened in several fresh processes.
TEST(SessionMemory, AnOpenSessionsKeysAreInItsSecretPagesOnly) {
    const std::string password = "memory scan password 7f3a";
    std::vector<std::string> aesKeys{"state key"};
    for (int r = 0; r < 10; ++r) {
        aesKeys.push_back("wide key " + std::to_string(r));
    }
    std::vector<Needle> anywhere;
    std::vector<Needle> stackOnly;
    for (Needle& needle : MaskedSessionSecrets(password)) {
        const bool aesKey = std::find(aesKeys.begin(), aesKeys.end(), needle.name) != aesKeys.end();
        (aesKey ? stackOnly : anywhere).push_back(std::move(needle));
    }
    ASSERT_EQ(stackOnly.size(), aesKeys.size());
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("process " + std::to_string(run));
        const std::vector<Region> memory = MemoryAfter([&] {
            if (Start(password) <= 0) {
                ::_exit(3);
            }
        });
        const std::vector<std::string> held = Found(memory, anywhere, [](const Region& r) { return r.secret; });
        for (int r = 0; r < 10; ++r) {
            EXPECT_TRUE(Names(held, "narrow key " + std::to_string(r))) << Joined(held);
        }
        EXPECT_TRUE(Names(held, "chain")) << Joined(held);
        EXPECT_EQ(Joined(Found(memory, anywhere, [](const Region& r) { return !r.secret; })), "");
        EXPECT_EQ(Joined(Found(memory, stackOnly, [](const Region& r) { return r.name == "[stack]"; })), "");
    }
}

// Kilobytes of locked memory of this process.
long LockedKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(SessionMemory, KeysAreLockedWhileTheSessionLasts) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer turns mlock into nothing";
#endif
    ASSERT_EQ(VTR_EndLastSession(), 0);
    const long before = LockedKiB();
    ASSERT_GE(before, 0);
    const int32_t session = Start("locked pages");
    ASSERT_GT(session, 0);
    const long during = LockedKiB();
    EXPECT_EQ(VTR_EndLastSession(), 0);
    EXPECT_GT(during, before) << "the session's keys are not in locked pages";
    EXPECT_EQ(LockedKiB(), before) << "the pages were not given back";
}

TEST(SessionMemory, ASessionWorksWhereNothingMayBeLocked) {
    const Buffer plain = Pattern(300, 8);
    const int32_t reference = Start("no lock allowed");
    ASSERT_GT(reference, 0);
    const Buffer expected = Encrypted(plain, 2, reference);
    ASSERT_EQ(VTR_EndLastSession(), 0);

    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Root may lock without limit: the child becomes nobody first.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0 || (::geteuid() == 0 && ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        const int32_t session = Start("no lock allowed");
        const Buffer sealed = session > 0 ? Encrypted(plain, 2, session) : Buffer();
        const long locked = LockedKiB();
        (void)!::write(result[1], &locked, sizeof(locked));
        (void)!::write(result[1], sealed.data(), sealed.size());
        ::_exit(session > 0 ? 0 : 4);
    }
    ::close(result[1]);
    long locked = -1;
    Buffer sealed(plain.size());
    EXPECT_EQ(::read(result[0], &locked, sizeof(locked)), static_cast<ssize_t>(sizeof(locked)));
    EXPECT_EQ(::read(result[0], sealed.data(), sealed.size()), static_cast<ssize_t>(sealed.size()));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no session without locked memory";
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(sealed, expected);
}

} // namespace
} // namespace vtrtest
