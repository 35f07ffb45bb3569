#include "base/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace tarnwick {
namespace {

using testing::ProcessResult;
using testing::TempDir;

class DeleteAfterCli : public ::testing::Test {
protected:
    ProcessResult Cli(const std::vector<std::string>& args) {
        return testing::RunProcess(TARNWICK_CLI, args, dir.Folder(), password);
    }
    // The CLI under strace, its system calls named in trace written to dir/trace.txt.
    ProcessResult Traced(const std::vector<std::string>& straceArgs, const std::vector<std::string>& args) {
        // The leak checker of a sanitizer build cannot run under ptrace; everything else can.
        std::vector<std::string> all{"-f", "-o", dir / "trace.txt", "-E", "ASAN_OPTIONS=detect_leaks=0"};
        all.insert(all.end(), straceArgs.begin(), straceArgs.end());
        all.push_back(TARNWICK_CLI);
        all.insert(all.end(), args.begin(), args.end());
        return testing::RunProcess(kStrace, all, dir.Folder(), password);
    }

    static constexpr const char* kStrace = "/usr/bin/strace";
    TempDir dir;
    const std::vector<std::string> password{"TARNWICK_PASSWORD=swordfish"};
};

// Exchanges two names every millisecond until stopped.
class NameSwapper {
public:
    NameSwapper(std::string a, std::string b, std::chrono::milliseconds lasting)
        : m_thread([this, a = std::move(a), b = std::move(b), lasting] {
              const auto end = std::chrono::steady_clock::now() + lasting;
              while (!m_stop && std::chrono::steady_clock::now() < end) {
                  ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~NameSwapper() {
        m_stop = true;
        m_thread.join();
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A race on the names: while one file is encoded with delete after, another process exchanges two
// names every millisecond, for the whole run or a part of it: the file's name and a second file's, or
// its folder's name and a second folder's (which leaves the file's own change time alone). Every
// opening of the file is slowed down, so that the names move between any two looks at them.
// Whatever the run deletes must be exactly what its container holds, and a run that deleted
// nothing fails.
TEST_F(DeleteAfterCli, AFileSwappedEveryMillisecondIsDeletedOnlyWhenTheContainerHoldsIt) {
    const std::vector<uint8_t> mine = testing::RandomBytes(40000, 1);
    const std::vector<uint8_t> theirs = testing::RandomBytes(40000, 2);
    const std::string a = dir / "x/a.bin";
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "back");
    const struct {
        std::vector<std::string> options;
        // The container in out/.
        std::string container;
    } modes[] = {
        {{}, "a.mox"},
        {{"--pack"}, "a.mox"},
        {{"--multi", "set", "--root", dir / "x"}, "set.mox"},
    };
    std::mt19937 random(7);
    int deletedRuns = 0;
    int keptRuns = 0;
    for (const bool folders : {false, true}) {
        // The second file, and the two names exchanged.
        const std::string b = folders ? dir / "y/a.bin" : dir / "x/b.bin";
        const std::string one = folders ? dir / "x" : a;
        const std::string two = folders ? dir / "y" : b;
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode.container + (mode.options.empty() ? "" : " " + mode.options.front()) +
                         (folders ? ", folders exchanged" : ", files exchanged"));
            for (int run = 0; run < 15; ++run) {
                std::filesystem::create_directories(dir / "x");
                std::filesystem::create_directories(dir / "y");
                testing::WriteFile(a, mine);
                testing::WriteFile(b, theirs);
                std::vector<std::string> args{"encode", "--method", "aes", "--delete-after", "--dest", "out"};
                args.insert(args.end(), mode.options.begin(), mode.options.end());
                args.push_back(a);
                const std::vector<std::string> slowOpen{"-P",           a,    "-e",
                                                        "trace=openat", "-e", "inject=openat:delay_enter=20000"};
                ProcessResult r;
                {
                    // Mostly for the whole run; now and then only for its start.
                    const auto lasting = std::chrono::milliseconds(run % 4 == 3 ? random() % 100 : 60000);
                    NameSwapper swapper(one, two, lasting);
                    r = Traced(slowOpen, args);
                }
                ASSERT_TRUE(FileExists(dir / ("out/" + mode.container))) << r.out << r.err;
                const ProcessResult back = Cli({"decode", "--extract-all", "--dest", "back", "out/" + mode.container});
                ASSERT_EQ(back.status, 0) << back.out << back.err;
                const std::vector<uint8_t> held = testing::ReadFile(dir / "back/a.bin");
                ASSERT_TRUE(held == mine || held == theirs) << "the container holds one whole file";

                const bool aLeft = FileExists(a);
                const bool bLeft = FileExists(b);
                ASSERT_TRUE(aLeft || bLeft);
                if (aLeft && bLeft) {
                    EXPECT_EQ(r.status, 1) << "a run that kept its source says so\n" << r.out << r.err;
                    ++keptRuns;
                } else {
                    const std::vector<uint8_t> left = testing::ReadFile(aLeft ? a : b);
                    const std::vector<uint8_t>& deleted = left == mine ? theirs : mine;
                    EXPECT_TRUE(held == deleted) << "run " << run << " deleted a file the container does not hold";
                    EXPECT_EQ(r.status, 0) << r.out << r.err;
                    ++deletedRuns;
                }
                std::filesystem::remove_all(dir / "x");
                std::filesystem::remove_all(dir / "y");
                std::filesystem::remove(dir / "back/a.bin");
                std::filesystem::remove(dir / ("out/" + mode.container));
            }
        }
    }
    // Both outcomes occur, or the race did not run as meant.
    EXPECT_GT(deletedRuns, 0);
    EXPECT_GT(keptRuns, 0);
}

// Whether process pid holds path open and has read from it: its descriptor's offset has moved.
// Reading starts only after the run has taken the file's identity, so an edit seen now is one made
// during the run.
bool ReadingFrom(pid_t pid, const std::string& path) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd/", ec)) {
        if (std::filesystem::read_symlink(entry.path(), ec) != path) {
            continue;
        }
        std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        long long position = 0;
        if (info >> key >> position && key == "pos:" && position > 0) {
            return true;
        }
    }
    return false;
}

// A file edited in place while it is encoded, its modification time put back afterwards (as
// touch -r, cp -p and rsync --inplace -t do): the edit stays, the run says why and exits 1.
TEST_F(DeleteAfterCli, AFileEditedInPlaceWithItsTimePutBackIsKept) {
    std::filesystem::create_directories(dir / "out");
    const std::string path = dir / "big.bin";
    // Large enough that the run holds it open for a while.
    auto data = testing::RandomBytes(24 << 20, 4);
    testing::WriteFile(path, data);
    // File times may advance only every few milliseconds: the edit must fall in a later tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const std::string errPath = dir / "err.txt";
    const pid_t pid =
        testing::StartProcess(TARNWICK_CLI, {"encode", "--method", "aes", "--delete-after", "--dest", "out", path},
                              dir.Folder(), password, errPath);
    ASSERT_NE(pid, 0);
    bool edited = false;
    for (int i = 0; i < 50000 && !edited; ++i) {
        if (!ReadingFrom(pid, path)) {
            ::usleep(100);
            continue;
        }
        const std::string edit = "EDITED";
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, edit.data(), edit.size(), 1000), static_cast<ssize_t>(edit.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        std::copy(edit.begin(), edit.end(), data.begin() + 1000);
        edited = true;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(edited) << "the run was never seen reading the file";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(testing::ReadFile(path) == data) << "the edited file stays";
    EXPECT_NE(testing::Slurp(errPath).find("Warning: File " + path + " changed during the run; not deleted."),
              std::string::npos)
        << testing::Slurp(errPath);
}

// The order on the disk: the container's data, its name, its folder entry written out, and only
// then the source moved aside and removed.
TEST_F(DeleteAfterCli, TheContainerIsOnTheDiskBeforeTheSourceGoes) {
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "set");
    const struct {
        std::vector<std::string> options;
        std::string source;
        std::string container;
    } runs[] = {
        {{}, "a.bin", "a.mox"},
        {{"--multi", "bundle", "--root", "set"}, "set/s.bin", "bundle.mox"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.container);
        testing::WriteFile(dir / run.source, testing::RandomBytes(30000, 3));
        std::vector<std::string> args{"encode", "--method", "aes", "--delete-after", "--dest", "out"};
        args.insert(args.end(), run.options.begin(), run.options.end());
        args.push_back(run.source);
        const ProcessResult r = Traced({"-e", "trace=fdatasync,fsync,linkat,renameat2,renameat,unlinkat"}, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(FileExists(dir / run.source));

        std::vector<std::string> calls;
        std::istringstream trace(testing::Slurp(dir / "trace.txt"));
        for (std::string line; std::getline(trace, line);) {
            calls.push_back(line);
        }
        const std::string sourceName = "\"" + run.source.substr(run.source.rfind('/') + 1) + "\"";
        // The first of the calls, at from or later, whose line holds part.
        const auto first = [&](const std::vector<std::string>& names, const std::string& part, std::size_t from) {
            for (std::size_t i = from; i < calls.size(); ++i) {
                for (const std::string& name : names) {
                    if (calls[i].find(" " + name + "(") != std::string::npos &&
                        calls[i].find(part) != std::string::npos) {
                        return i;
                    }
                }
            }
            return calls.size();
        };
        // However the container gets its name, the name ends the string.
        const std::size_t named = first({"linkat", "renameat2", "renameat"}, run.container + "\"", 0);
        const std::size_t synced = first({"fdatasync"}, "", 0);
        const std::size_t folderSynced = first({"fsync"}, "", named);
        const std::size_t movedAside = first({"renameat2", "renameat"}, sourceName, 0);
        const std::size_t removed = first({"unlinkat"}, ".del\"", movedAside);
        SCOPED_TRACE(testing::Slurp(dir / "trace.txt"));
        EXPECT_LT(synced, named) << "the data are on the disk before the container has its name";
        EXPECT_LT(folderSynced, movedAside) << "the container's folder entry is on the disk before the source goes";
        EXPECT_LT(named, movedAside);
        EXPECT_LT(movedAside, removed);
        EXPECT_LT(removed, calls.size());
    }
}

// The fdatasync calls in the trace Traced wrote.
std::size_t SyncCalls(const std::string& trace) {
    std::istringstream lines(testing::Slurp(trace));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(" fdatasync(") != std::string::npos ? 1 : 0;
    }
    return count;
}

// Extracted files wait for the disk only where something is lost otherwise: a file that replaces
// another waits, a new one beside the container that still holds it does not.
TEST_F(DeleteAfterCli, ExtractedFilesWaitForTheDiskOnlyWhenTheyReplaceOne) {
    constexpr int kFiles = 300;
    std::filesystem::create_directories(dir / "set/sub");
    for (int i = 0; i < kFiles; ++i) {
        testing::WriteFile(dir / ("set/sub/f" + std::to_string(i)), testing::RandomBytes(100, i));
    }
    testing::WriteFile(dir / "p.bin", testing::RandomBytes(1000, 9));
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--multi", "many", "--root", "set", "set/sub"}).status, 0);
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--pack", "p.bin"}).status, 0);
    std::filesystem::create_directories(dir / "ex");
    const struct {
        std::vector<std::string> args;
        std::size_t newFiles;
    } runs[] = {
        {{"decode", "--yes", "--extract-all", "--dest", "ex", "many.mox"}, kFiles},
        {{"decode", "--yes", "--dest", "ex", "p.mox"}, 1},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args.back());
        for (const std::size_t replaced : {std::size_t{0}, run.newFiles}) {
            const ProcessResult r = Traced({"-e", "trace=fdatasync,fsync"}, run.args);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(SyncCalls(dir / "trace.txt"), replaced) << (replaced == 0 ? "new files" : "replacing files");
        }
    }
    EXPECT_EQ(testing::ReadFile(dir / "ex/sub/f7"), testing::RandomBytes(100, 7));
}

// Without --root, a named file's own folder is not part of the set: emptied, it stays. A named
// folder and the folders found in it are, and go once empty.
TEST_F(DeleteAfterCli, OnlyFoldersGatheredIntoTheSetAreRemoved) {
    std::filesystem::create_directories(dir / "docs/inner");
    std::filesystem::create_directories(dir / "named/sub");
    std::filesystem::create_directories(dir / "out");
    testing::WriteFile(dir / "docs/inner/a.txt", {1});
    testing::WriteFile(dir / "named/b.txt", {2});
    testing::WriteFile(dir / "named/sub/c.txt", {3});
    const ProcessResult r = Cli({"encode", "--method", "aes", "--delete-after", "--dest", "out", "--multi", "set",
                                 "docs/inner/a.txt", "named"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(FileExists(dir / "docs/inner/a.txt"));
    EXPECT_TRUE(DirectoryExists(dir / "docs/inner")) << "the folder of a named file stays";
    EXPECT_FALSE(std::filesystem::exists(dir / "named/sub"));
    EXPECT_FALSE(std::filesystem::exists(dir / "named"));
    EXPECT_NE(r.out.find("Deleting dir " + dir.Folder().substr(1) + "docs/inner/ ... can't\n"), std::string::npos)
        << r.out;
}

} // namespace
} // namespace tarnwick
