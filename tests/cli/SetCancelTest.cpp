#include "base/Files.h"
#include "tests/pack/PackTestSupport.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Bytes process pid has read so far; -1 once it is gone.
int64_t BytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// Waits for pid for up to limit; kills it when it is still running then. Its exit status, or -1.
int WaitAtMost(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A signal while a large set is being listed ends "test" and "decode" at once with status 1. The
// set's entries share one chain of a thousand folders, so that listing it is most of the run:
// once the container has been read, the signal lands in the listing.
TEST(SetCancel, SignalDuringTheListingEndsTheRunPromptly) {
    testing::ScratchDir dir;
    std::string chain;
    for (int level = 0; level < 1000; ++level) {
        chain += "p/";
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 6000; ++i) {
        entries.emplace_back(chain + "f" + std::to_string(i), "x");
    }
    testing::MakeZip(dir / "deep.$$rm", entries);
    const std::vector<std::string> env{"TARNWICK_PASSWORD=swordfish"};
    const testing::ProcessResult made =
        testing::RunProcess(TARNWICK_CLI, {"encode", "--method", "aes", "deep.$$rm"}, dir.Path(), env);
    ASSERT_EQ(made.status, 0) << made.err;
    const int64_t size = FileSize(dir / "deep.mox");
    std::filesystem::create_directory(dir / "out");

    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    const Case cases[] = {
        {{"test", "deep.mox"}, SIGTERM},
        {{"decode", "--dest", "out", "deep.mox"}, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Through a shell that gives its process to the program, for what it prints on both outputs.
        std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >out.txt 2>&1", TARNWICK_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = testing::StartProcess("/bin/sh", args, dir.Path(), env, dir / "err.txt");
        ASSERT_NE(pid, 0);
        while (BytesRead(pid) >= 0 && BytesRead(pid) < size) {
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, c.signal);
        EXPECT_EQ(WaitAtMost(pid, 20s), 1);
        const std::string printed = testing::ReadFile(dir / "out.txt");
        EXPECT_NE(printed.find("Operation canceled!"), std::string::npos) << printed;
        EXPECT_EQ(printed.find(": OK"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Multi-file set ("), std::string::npos) << printed;
    }
}

} // namespace
} // namespace tarnwick
