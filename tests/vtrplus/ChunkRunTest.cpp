// Runs of chunks handed to the engine at once: the same bytes and session states as the calls chunk by
// chunk, whether the engine shares the chunks with its helper thread or not; and the helper thread itself.

#include "vtrplus/HelperThread.h"

#include "tests/vtrplus/VtrTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vtrtest {
namespace {

constexpr int32_t kReStructValue = 8192;

struct ChunkRunCase {
    const char* name;
    int32_t times;
    int32_t writeBackMode;
    int32_t stride;
    std::vector<int32_t> counts;
};

std::vector<int32_t> Repeated(std::size_t n, int32_t count, std::vector<int32_t> tail = {}) {
    std::vector<int32_t> counts(n, count);
    counts.insert(counts.end(), tail.begin(), tail.end());
    return counts;
}

// The chunks of a run laid out stride bytes apart, filler between them.
Buffer Laid(const ChunkRunCase& run, uint32_t seed) {
    Buffer data = Pattern(run.counts.size() * static_cast<std::size_t>(run.stride), seed);
    return data;
}

// What the calls chunk by chunk make of the run, as a chunk loop makes them.
Buffer ChunkByChunk(Buffer data, const ChunkRunCase& run, int32_t session, bool decrypt) {
    for (std::size_t i = 0; i < run.counts.size(); ++i) {
        uint8_t* chunk = data.data() + i * static_cast<std::size_t>(run.stride);
        const int32_t count = run.counts[i];
        int32_t key = 0;
        if (!decrypt) {
            key = VTR_GetWriteBackKey(chunk, count - 1, count);
            VTR_EncryptBuffer(chunk, count - 1, count, run.times, session);
        } else {
            VTR_DecryptBuffer(chunk, count - 1, count, run.times, session);
            key = VTR_GetWriteBackKey(chunk, count - 1, count);
        }
        VTR_ReStructSession(session, kReStructValue);
        if (run.writeBackMode != 0) {
            VTR_SessionWriteBack(session, run.writeBackMode, key);
        }
    }
    return data;
}

Buffer AtOnce(Buffer data, const ChunkRunCase& run, int32_t session, bool decrypt) {
    auto call = decrypt ? VTR_DecryptChunks : VTR_EncryptChunks;
    call(data.data(), High(data), run.stride, run.counts.data(), static_cast<int32_t>(run.counts.size()), run.times,
         session, kReStructValue, run.writeBackMode);
    return data;
}

std::size_t ThreadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Whether this process comes down to count threads within a few seconds: a thread that has been
// joined can still be listed for a moment while the system takes it down.
bool ThreadsComeDownTo(std::size_t count) {
    for (int wait = 0; wait < 500; ++wait) {
        if (ThreadsOfThisProcess() == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ThreadsOfThisProcess() == count;
}

bool TwoProcessors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
}

// Four sessions of one password follow the runs one after another: chunk by chunk and at once, each
// encrypting and decrypting. Every run must give the same bytes both ways, and since the sessions go on
// from run to run, also leave the same states behind.
TEST(ChunkRun, GivesTheBytesAndStatesOfTheCallsChunkByChunk) {
    if (!TwoProcessors()) {
        GTEST_SKIP() << "one processor: the engine shares no chunk";
    }
    ASSERT_EQ(VTR_EndLastSession(), 0);
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    const int32_t encryptOne = Start("chunk run password");
    const int32_t encryptAll = Start("chunk run password");
    const int32_t decryptOne = Start("chunk run password");
    const int32_t decryptAll = Start("chunk run password");
    ASSERT_GT(encryptOne, 0);
    ASSERT_GT(decryptAll, 0);
    const ChunkRunCase runs[] = {
        {"nine chunks, three repetitions, write-back", 3, 1, 10240, Repeated(8, 8192, {1234})},
        {"nine chunks, one repetition", 1, 0, 10240, Repeated(8, 8192, {1234})},
        {"two chunks, ten repetitions, write-back mode 2", 10, 2, 8192, Repeated(2, 8192)},
        {"a last chunk below one block", 2, 1, 10240, Repeated(3, 8192, {5})},
        {"a batch of one", 3, 1, 10240, {8192}},
        // Milliseconds of work: the helper, however late it wakes, takes a share of it.
        {"a full batch, ten repetitions, write-back", 10, 1, 10240, Repeated(64, 8192)},
        {"more chunks than are made ahead at a time", 1, 1, 160, Repeated(150, 150, {17})},
    };
    for (const ChunkRunCase& run : runs) {
        SCOPED_TRACE(run.name);
        const Buffer plain = Laid(run, static_cast<uint32_t>(run.counts.size()));
        const Buffer one = ChunkByChunk(plain, run, encryptOne, false);
        const Buffer all = AtOnce(plain, run, encryptAll, false);
        EXPECT_EQ(all, one);
        EXPECT_NE(all, plain);
        EXPECT_EQ(ChunkByChunk(one, run, decryptOne, true), plain);
        EXPECT_EQ(AtOnce(all, run, decryptAll, true), plain);
    }
    // The helper ran beside this thread; it ends with the last session.
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore + 1);
    for (int i = 0; i < 4; ++i) {
        VTR_EndLastSession();
    }
    EXPECT_TRUE(ThreadsComeDownTo(threadsBefore))
        << ThreadsOfThisProcess() << " threads, " << threadsBefore << " before the sessions";
}

TEST(ChunkRun, RefusesRunsThatDoNotFit) {
    const int32_t session = Start("chunk run password");
    ASSERT_GT(session, 0);
    const Buffer plain = Pattern(3 * 64, 3);
    const struct {
        const char* name;
        int32_t high;
        int32_t stride;
        std::vector<int32_t> counts;
    } cases[] = {
        {"a count above the stride", 191, 64, {64, 65, 10}},
        {"a negative count", 191, 64, {64, -1, 10}},
        {"the last chunk past high", 191, 64, {64, 64, 65}},
        {"a zero stride", 191, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer data = plain;
        VTR_EncryptChunks(data.data(), c.high, c.stride, c.counts.data(), 3, 1, session, kReStructValue, 1);
        EXPECT_EQ(data, plain);
    }
    // The state did not move: a buffer encrypts as under a session just started.
    Buffer data = plain;
    VTR_EncryptBuffer(data.data(), High(data), Count(data), 1, session);
    const int32_t fresh = Start("chunk run password");
    EXPECT_EQ(data, Encrypted(plain, 1, fresh));
    VTR_EndLastSession();
    VTR_EndLastSession();
}

// The helper begins its run while the caller's is still going, on a thread of its own; after a fork()
// the child, which has no copy of the thread, runs the work alone and stops cleanly.
TEST(HelperThread, RunsBesideTheCallerAndSurvivesAFork) {
    vtrplus::HelperThread helper;
    ASSERT_TRUE(helper.Start());
    struct Runs {
        std::thread::id caller;
        std::atomic<bool> helperBegan{false};
        bool callerSawHelper = false;
    } runs;
    runs.caller = std::this_thread::get_id();
    // The caller's run waits for the helper's, ten seconds at most: a helper that never runs fails, not hangs.
    auto work = [](void* context) {
        auto& r = *static_cast<Runs*>(context);
        if (std::this_thread::get_id() != r.caller) {
            r.helperBegan.store(true);
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!r.helperBegan.load() && std::chrono::steady_clock::now() < giveUp) {
        }
        r.callerSawHelper = r.helperBegan.load();
    };
    for (int round = 0; round < 3; ++round) {
        runs.helperBegan = false;
        helper.RunBeside(work, &runs);
        EXPECT_TRUE(runs.callerSawHelper) << "round " << round;
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> ran{0};
        helper.RunBeside([](void* context) { ++*static_cast<std::atomic<int>*>(context); }, &ran);
        helper.Stop();
        ::_exit(ran.load() == 1 && !helper.Running() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    helper.Stop();
    EXPECT_FALSE(helper.Running());
}

} // namespace
} // namespace vtrtest
