// Secret memory and the programs' start: pages for keys are locked and left out of dumps, and
// neither program can be dumped or attached to unless the debugging variable asks for it.

#include "base/SecureMemory.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// The mapping that holds an address, from /proc/self/smaps.
struct Mapping {
    uintptr_t begin = 0;
    std::string perms;
    // Its VmFlags, each with a space before and after.
    std::string flags;
};

// Empty perms and flags when no mapping holds address.
Mapping MappingOf(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping found;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            const uintptr_t begin = std::stoull(line.substr(0, dash), nullptr, 16);
            const uintptr_t end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            inside = begin <= at && at < end;
            if (inside) {
                found.begin = begin;
                found.perms = line.substr(space + 1, 4);
            }
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.flags = line.substr(8) + " ";
            return found;
        }
    }
    return {};
}

std::string MappingFlags(const void* address) {
    return MappingOf(address).flags;
}

std::string MappingPermissions(const void* address) {
    return MappingOf(address).perms;
}

const void* MappingStart(const void* address) {
    return reinterpret_cast<const void*>(MappingOf(address).begin);
}

bool HasFlag(const std::string& flags, const std::string& flag) {
    return flags.find(" " + flag + " ") != std::string::npos;
}

TEST(SecretPages, AreLockedLeftOutOfDumpsAndGivenBack) {
    void* area = AllocateSecret(100);
    ASSERT_NE(area, nullptr);
    const std::string flags = MappingFlags(area);
    EXPECT_TRUE(HasFlag(flags, "dd")) << flags;
    // The address sanitizer turns mlock into nothing.
#ifndef __SANITIZE_ADDRESS__
    if (::geteuid() == 0) {
        EXPECT_TRUE(HasFlag(flags, "lo")) << flags;
    }
#endif
    FreeSecret(area, 100);
    EXPECT_EQ(MappingFlags(area), "");
}

// Whether this process may lock pages as AllocateSecret asks (root may lock without limit).
bool MayLock() {
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer turns mlock into nothing.
    return false;
#else
    rlimit limit{};
    return ::geteuid() == 0 || (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur >= 64 * 1024);
#endif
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

// Locks are not inherited across fork: the child of a fork finds every live secret area locked again,
// a password's pages as well as a bare area, and the locked kilobytes with them.
TEST(SecretPages, AreLockedAgainInAForkedChild) {
    if (!MayLock()) {
        GTEST_SKIP() << "this process may not lock pages";
    }
    void* area = AllocateSecret(3 * 4096);
    ASSERT_NE(area, nullptr);
    const SecretBytes password("forked password");
    ASSERT_TRUE(HasFlag(MappingFlags(area), "lo"));
    const pid_t child = ::fork();
    if (child == 0) {
        const int unlocked = (HasFlag(MappingFlags(area), "lo") ? 0 : 1) |
                             (HasFlag(MappingFlags(password.data()), "lo") ? 0 : 2) | (LockedKiB() >= 16 ? 0 : 4);
        ::_exit(unlocked);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    FreeSecret(area, 3 * 4096);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: the area, 2: the password's pages, 4: VmLck below the two.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stack's pages are locked as they are touched, so only those are wiped: the pages written or read
// come back zero and the pages never touched stay out of memory (wiping them would fault them in),
// across more pages than one residency query covers.
TEST(SecretPages, OnlyTouchedPagesAreWipedAndNoneFaultedIn) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = 600;
    auto* area = static_cast<unsigned char*>(
        ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    const std::size_t written[] = {0, 7, 255, 256, 599};
    for (const std::size_t at : written) {
        std::memset(area + at * page, 0xA5, page);
    }
    const volatile unsigned char readOnly = area[300 * page];
    static_cast<void>(readOnly);

    WipeTouchedPages(area, pages * page);

    for (const std::size_t at : written) {
        SCOPED_TRACE(at);
        EXPECT_EQ(std::count(area + at * page, area + (at + 1) * page, 0), static_cast<long>(page));
    }
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(area, pages * page, resident.data()), 0);
    std::size_t inMemory = 0;
    for (const unsigned char flag : resident) {
        inMemory += flag & 1;
    }
    // The written pages and the one read (mapped to the system's zero page).
    EXPECT_LE(inMemory, std::size(written) + 1);
    ::munmap(area, pages * page);
}

// What RunOnSecretStack did with work that notes where its locals are: 0 when it ran once, with its
// locals in pages out of dumps above a guard page that no access may touch, and those pages are gone
// afterwards; else the sum of the faults seen.
int SecretStackFaults(bool (*runOnSecretStack)(std::function<void()>& work) = RunOnSecretStack) {
    int runs = 0;
    const void* local = nullptr;
    std::string flags;
    std::string guard;
    auto work = [&] {
        const volatile char onStack[64] = {1};
        local = const_cast<const char*>(onStack);
        flags = MappingFlags(local);
        // The guard page sits right below the mapping that holds the stack.
        guard = MappingPermissions(static_cast<const char*>(MappingStart(local)) - 1);
        ++runs;
    };
    std::function<void()> call = work;
    if (!runOnSecretStack(call)) {
        return 1;
    }
    const bool locked = !MayLock() || HasFlag(flags, "lo");
    return (runs == 1 ? 0 : 2) | (HasFlag(flags, "dd") && locked ? 0 : 4) | (guard == "---p" ? 0 : 8) |
           (MappingFlags(local).empty() ? 0 : 16);
}

// 1: did not run, 2: ran other than once, 4: stack not secret (out of dumps, locked where allowed), 8: no guard page,
// 16: stack left mapped.
TEST(SecretStack, WorkRunsOnSecretPagesThatAreGoneAfterwards) {
    EXPECT_EQ(SecretStackFaults(), 0);
}

// A long-lived thread runs on the same kind of stack, given back when it is joined.
TEST(SecretStack, ASecretThreadRunsOnSecretPagesThatAreGoneAfterItsJoin) {
    EXPECT_EQ(SecretStackFaults([](std::function<void()>& work) {
                  SecretThread thread;
                  if (!thread.Start([](void* call) { (*static_cast<std::function<void()>*>(call))(); }, &work)) {
                      return false;
                  }
                  EXPECT_TRUE(thread.Joinable());
                  thread.Join();
                  return !thread.Joinable();
              }),
              0);
}

// A process that may start no thread runs the work on its own thread, on the same kind of stack.
TEST(SecretStack, AProcessWithoutThreadsStillRunsOnSecretPages) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (const int failed = testing::TakeAwayThreads(); failed != 0) {
            ::_exit(failed + 100);
        }
        ::_exit(SecretStackFaults());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Above 100: the child could not take away its threads.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SecretBytes, EvenAShortPasswordLivesInSecretPages) {
    SecretBytes password("abcd");
    EXPECT_TRUE(HasFlag(MappingFlags(password.data()), "dd"));
    SecretBytes copy = password;
    EXPECT_NE(copy.data(), password.data());
    EXPECT_TRUE(HasFlag(MappingFlags(copy.data()), "dd"));
    EXPECT_EQ(copy.view(), "abcd");

    // Growing moves the bytes to new pages and gives the old ones back.
    const void* old = password.data();
    for (int i = 0; i < 5000; ++i) {
        password.push_back('x');
    }
    EXPECT_EQ(password.size(), 5004u);
    EXPECT_EQ(password.view().substr(0, 5), "abcdx");
    EXPECT_EQ(MappingFlags(old), "");

    password.assign(password.view().substr(2, 3));
    EXPECT_EQ(password.view(), "cdx");
    password.clear();
    EXPECT_TRUE(password.empty());
}

// The flag KeepSecretsOutOfDumps leaves in a child process for a value of the debugging variable
// (nullptr: unset).
int DumpableAfterStart(const char* allow) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (allow != nullptr) {
            ::setenv("TARNWICK_ALLOW_DUMP", allow, 1);
        } else {
            ::unsetenv("TARNWICK_ALLOW_DUMP");
        }
        KeepSecretsOutOfDumps();
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessStart, DumpingIsOffUnlessTheDebuggingVariableIsOne) {
    const struct {
        const char* allow;
        int dumpable;
    } cases[] = {{nullptr, 0}, {"1", 1}, {"0", 0}, {"", 0}, {"yes", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allow != nullptr ? c.allow : "(unset)");
        EXPECT_EQ(DumpableAfterStart(c.allow), c.dumpable);
    }
}

// A running program of the user nobody: its /proc files belong to root once it is no longer dumpable.
class ProgramAsNobody {
public:
    ProgramAsNobody(const std::string& program, const std::vector<std::string>& args, const testing::TempDir& dir,
                    std::vector<std::string> env) {
        std::vector<std::string> command{"--reuid=65534", "--regid=65534", "--clear-groups", program};
        command.insert(command.end(), args.begin(), args.end());
        env.push_back("PATH=/usr/bin:/bin");
        env.push_back("HOME=" + dir.Folder());
        m_pid = testing::StartProcess("/usr/bin/setpriv", command, dir.Folder(), env, dir / "stderr.txt");
    }
    ~ProgramAsNobody() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ProgramAsNobody(const ProgramAsNobody&) = delete;
    ProgramAsNobody& operator=(const ProgramAsNobody&) = delete;

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // Whether the process runs program yet (until then it is setpriv, still root).
    [[nodiscard]] bool Runs(const std::string& program) const {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec) == program;
    }
    // The owner of the program's /proc/PID/status, or -1 when it is gone.
    [[nodiscard]] long StatusOwner() const {
        struct stat st {};
        return ::stat(("/proc/" + std::to_string(m_pid) + "/status").c_str(), &st) == 0 ? static_cast<long>(st.st_uid)
                                                                                        : -1;
    }

private:
    pid_t m_pid = 0;
};

// Waits up to seconds for ready.
template <class Ready> bool WaitFor(Ready ready, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The CLI waits for its password from a FIFO; that a writer can open the FIFO without waiting proves
// the program is past its start.
TEST(ProcessStart, TheCommandLineProgramRunsWithDumpingOff) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "TARNWICK_ALLOW_DUMP=1" : "default");
        testing::TempDir dir;
        ASSERT_EQ(::chmod(dir.Folder().c_str(), 0777), 0);
        const std::string fifo = dir / "password";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
        std::vector<std::string> env;
        if (allow) {
            env.push_back("TARNWICK_ALLOW_DUMP=1");
        }
        const ProgramAsNobody cli(TARNWICK_CLI, {"test", "--password-file", fifo, "missing.mox"}, dir, env);
        ASSERT_GT(cli.Pid(), 0);
        int writer = -1;
        ASSERT_TRUE(WaitFor([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20));
        EXPECT_EQ(cli.StatusOwner(), allow ? 65534 : 0);
        (void)!::write(writer, "pass\n", 5);
        ::close(writer);
    }
}

#ifdef TARNWICK_GUI
// The window program, with no way to tell from outside when its start is over, is watched from the
// moment it runs until its files change owner (or, with dumping allowed, for a while).
TEST(ProcessStart, TheWindowProgramRunsWithDumpingOff) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    testing::TempDir dir;
    ASSERT_EQ(::chmod(dir.Folder().c_str(), 0777), 0);
    const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.Folder(),
                                       "XDG_RUNTIME_DIR=" + dir.Folder()};
    {
        const ProgramAsNobody gui(TARNWICK_GUI, {}, dir, env);
        ASSERT_GT(gui.Pid(), 0);
        ASSERT_TRUE(WaitFor([&] { return gui.Runs(TARNWICK_GUI); }, 20));
        EXPECT_TRUE(WaitFor([&] { return gui.StatusOwner() == 0; }, 20)) << "owner " << gui.StatusOwner();
    }
    {
        std::vector<std::string> allowed = env;
        allowed.push_back("TARNWICK_ALLOW_DUMP=1");
        const ProgramAsNobody gui(TARNWICK_GUI, {}, dir, allowed);
        ASSERT_GT(gui.Pid(), 0);
        ASSERT_TRUE(WaitFor([&] { return gui.Runs(TARNWICK_GUI); }, 20));
        EXPECT_FALSE(WaitFor([&] { return gui.StatusOwner() != 65534; }, 3)) << "owner " << gui.StatusOwner();
    }
}
#endif

} // namespace
} // namespace tarnwick
