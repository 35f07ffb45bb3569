#include "base/Files.h"
#include "base/Format.h"
#include "engine/Codecs.h"
#include "engine/Drivers.h"
#include "tests/fixturegen/LegacyWriter.h"
#include "tests/support/Process.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::FixturePlaintext;
using testing::Fixtures;
using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;

const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/";

// Every committed container must decode in every build: a failure here means a format change.
TEST(Fixtures, EveryFixtureDecodes) {
    const auto plain = FixturePlaintext();
    ASSERT_EQ(ReadFile(kFixtures + "plaintext.txt"), plain);
    for (const auto& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        TempDir out;
        EngineContext context;
        ScriptedWindow window;
        window.SetPassword(testing::kFixturePassword);
        window.settings.vtrTimes = f.vtrTimes;
        window.destination = out.Folder();
        window.filesToDecode = {kFixtures + f.name};
        DecodeRun(window, context);
        ASSERT_TRUE(window.boxes.empty()) << window.boxes.front();
        ASSERT_GE(window.log.size(), 4u);
        EXPECT_EQ(window.log[1], "File version " + VersionText(f.version));
        EXPECT_EQ(window.log[2], "Encrypted by " + MethodNameFor(f.method, FeaturesOf(f.version)) + " method");
        const std::string restored = out / (f.name.substr(0, f.name.size() - 4) + ".txt");
        EXPECT_EQ(ReadFile(restored), plain);
    }
}

TEST(Fixtures, WrongPasswordOrTimesFailsTheCheck) {
    bool timesTried = false;
    for (const auto& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        // A wrong repetition count once: every engine run costs a session start.
        const bool tryTimes = f.method == kMethodVtr && !timesTried;
        timesTried = timesTried || tryTimes;
        for (int attempt = 0; attempt < (tryTimes ? 2 : 1); ++attempt) {
            TempDir out;
            EngineContext context;
            ScriptedWindow window;
            window.SetPassword(attempt == 0 ? "fixture-passwore" : testing::kFixturePassword);
            window.settings.vtrTimes = attempt == 0 ? f.vtrTimes : f.vtrTimes + 1;
            window.destination = out.Folder();
            window.filesToDecode = {kFixtures + f.name};
            DecodeRun(window, context);
            EXPECT_EQ(window.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
            EXPECT_TRUE(out.Entries().empty());
        }
    }
}

// The writers of the fixtures have not drifted: regenerating gives the committed bytes.
TEST(Fixtures, RegeneratedFixturesMatch) {
    for (const auto& f : Fixtures()) {
        if (f.make != nullptr) {
            EXPECT_EQ(f.make(), ReadFile(kFixtures + f.name)) << f.name;
        }
    }
}

// The program's own writer produces the committed 1.5a method-1 container.
TEST(Fixtures, CurrentWriterMatchesTheMethodOneFixture) {
    TempDir dir;
    testing::WriteFile(dir / "method1-v15a.txt", FixturePlaintext());
    EngineContext context;
    ScriptedWindow window;
    window.SetPassword(testing::kFixturePassword);
    window.settings.method = kMethodCodeFile;
    window.destination = dir.Folder();
    window.filesToEncode = {dir / "method1-v15a.txt"};
    EncodeRun(window, context);
    EXPECT_EQ(ReadFile(dir / "method1-v15a.mox"), ReadFile(kFixtures + "method1-v15a.mox"));
}

// Runs the window's encode (or decode) with the fixtures' password into folder; whether it completed.
bool RunInto(const std::string& folder, ScriptedWindow& window, bool encode) {
    EngineContext context;
    window.SetPassword(testing::kFixturePassword);
    window.destination = folder;
    if (encode) {
        EncodeRun(window, context);
    } else {
        DecodeRun(window, context);
    }
    return LastRunOutcome(context) == RunOutcome::Completed;
}

// Encodes the file base + ".bin" with VTR+ into folder and decodes the container there again; whether
// both runs completed.
bool RoundTripInto(const std::string& folder, const std::string& base, int times, bool writeBack) {
    ScriptedWindow encode;
    encode.settings.method = kMethodVtr;
    encode.settings.vtrTimes = times;
    encode.settings.writeBack = writeBack;
    encode.filesToEncode = {base + ".bin"};
    const bool encoded = RunInto(folder, encode, true);
    ScriptedWindow decode;
    decode.settings.vtrTimes = times;
    decode.filesToDecode = {folder + base.substr(base.rfind('/') + 1) + ".mox"};
    return RunInto(folder, decode, false) && encoded;
}

// The engine runs compared below, writing into folder: every method-4 fixture decoded, and a random
// file of nine engine chunks from sources encoded (three repetitions with write-back, one without) and
// decoded again. False when a run did not complete.
bool EngineRuns(const std::string& sources, const std::string& folder) {
    bool completed = true;
    auto run = [&](ScriptedWindow& window, bool encode) { completed = RunInto(folder, window, encode) && completed; };
    for (const auto& f : Fixtures()) {
        if (f.method == kMethodVtr) {
            ScriptedWindow decode;
            decode.settings.vtrTimes = f.vtrTimes;
            decode.filesToDecode = {kFixtures + f.name};
            run(decode, false);
        }
    }
    const struct {
        const char* name;
        int times;
        bool writeBack;
    } nine[] = {{"nine-times3", 3, true}, {"nine-times1", 1, false}};
    for (const auto& n : nine) {
        completed = RoundTripInto(folder, sources + n.name, n.times, n.writeBack) && completed;
    }
    return completed;
}

// The engine runs of the comparison with the engine's helper thread off: every method-4 fixture that can
// be made again is encoded again (the writers make the engine's calls chunk by chunk or run the driver,
// which hands the engine batches) and the result decoded; the nine-chunk file is encoded and decoded
// with three repetitions with and without write-back, and with one. False when a run did not complete
// or a fixture came out other than committed.
bool FixtureEncodeRuns(const std::string& sources, const std::string& folder) {
    bool completed = true;
    auto run = [&](ScriptedWindow& window, bool encode) { completed = RunInto(folder, window, encode) && completed; };
    for (const auto& f : Fixtures()) {
        if (f.method == kMethodVtr && f.make != nullptr) {
            const auto made = f.make();
            completed = completed && made == ReadFile(kFixtures + f.name);
            testing::WriteFile(folder + f.name, made);
            ScriptedWindow decode;
            decode.settings.vtrTimes = f.vtrTimes;
            decode.filesToDecode = {folder + f.name};
            run(decode, false);
        }
    }
    const struct {
        const char* name;
        int times;
        bool writeBack;
    } nine[] = {{"nine-times3", 3, true}, {"nine-times1", 1, false}, {"nine-times3-plain", 3, false}};
    for (const auto& n : nine) {
        completed = RoundTripInto(folder, sources + n.name, n.times, n.writeBack) && completed;
    }
    return completed;
}

// Runs `runs` in this process and in a child that first calls prepare (which returns 0 when the child
// is ready, else the exit status that says why not), and expects the same files from both, `files` of
// them: decoded fixtures, made-again fixtures, and the nine-chunk files encoded and decoded again.
void ExpectTheSameBytesAsAChildThat(int (*prepare)(), bool (*runs)(const std::string&, const std::string&),
                                    std::size_t files) {
    TempDir dir;
    const std::string sources = dir / "sources/";
    const std::string alone = dir / "alone/";
    const std::string beside = dir / "beside/";
    for (const std::string& folder : {sources, alone, beside}) {
        std::filesystem::create_directory(folder);
    }
    std::filesystem::permissions(alone, std::filesystem::perms::all);
    const auto nineChunks = testing::RandomBytes(8 * 8192 + 1234, 99);
    for (const char* name : {"nine-times3.bin", "nine-times1.bin", "nine-times3-plain.bin"}) {
        testing::WriteFile(sources + name, nineChunks);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (const int failed = prepare(); failed != 0) {
            ::_exit(failed);
        }
        ::_exit(runs(sources, alone) ? 0 : 13);
    }
    EXPECT_TRUE(runs(sources, beside));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10-12: the child could not be prepared; 13: a run did not complete.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<std::string> entries = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(beside)) {
            found.push_back(e.path().filename().string());
        }
        return found;
    }();
    ASSERT_EQ(entries.size(), files);
    for (const std::string& name : entries) {
        SCOPED_TRACE(name);
        const auto written = ReadFile(beside + name);
        EXPECT_EQ(written, ReadFile(alone + name));
        if (name.ends_with(".txt")) {
            EXPECT_EQ(written, FixturePlaintext());
        } else if (name.ends_with(".bin")) {
            EXPECT_EQ(written, nineChunks);
        }
    }
}

// The engine's transform runs on a thread of its own beside reading and writing; where no thread can
// start it runs on the run's own. Both must write the same bytes: the child acts as nobody, whose
// process limit of 0 refuses every new thread (the limit does not bind root).
TEST(Fixtures, EngineRunsWriteTheSameBytesWithoutTheirSecondThread) {
    // Nine fixtures of method 4 decoded, and two containers with their decoded files.
    ExpectTheSameBytesAsAChildThat(testing::TakeAwayThreads, EngineRuns, 13);
}

// The engine shares the chunks of a batch with a helper thread of its own; a process whose environment
// turns the helper off does them one after another on one thread and must write the same bytes. On one
// processor the engine never shares, and the two runs would be the same run.
TEST(Fixtures, EngineRunsWriteTheSameBytesWithTheEngineHelperOff) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(cpus), &cpus), 0);
    if (CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "one processor: the engine shares no buffer";
    }
    // Nine fixtures of method 4 made again with their decoded files, and three containers with theirs.
    ExpectTheSameBytesAsAChildThat([] { return ::setenv("TARNWICK_VTR_ONE_THREAD", "1", 1) == 0 ? 0 : 10; },
                                   FixtureEncodeRuns, 24);
}

} // namespace
} // namespace tarnwick
