#pragma once

// Runs a program in a new session (so it has no controlling terminal) with its output captured.

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The argument or environment array of a new process: the strings' own characters, then a null.
inline std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs program with args in folder cwd; extraEnv entries are "NAME=value".
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, const std::vector<std::string>& extraEnv = {},
                                const std::string& stdinPath = "/dev/null") {
    const std::string outPath = cwd + "/.stdout.txt";
    const std::string errPath = cwd + "/.stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TARNWICK_PASSWORD=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp = NullTerminated(env);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv = NullTerminated(argStore);

    ProcessResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

// Starts program with args in folder cwd with only the environment env, its standard output
// thrown away and its standard error written to errPath; returns its process id (0 on failure).
inline pid_t StartProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          std::vector<std::string> env, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv = NullTerminated(argStore);
    std::vector<char*> envp = NullTerminated(env);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// For a forked child: from here on it acts as nobody (when it runs as root, whom the limit does not
// bind) with a process limit of 0, so no thread can start. 0 when that holds, else a status from 10 to
// 12 for the child to exit with: 10 and 11 when it could not drop its rights or set the limit, 12 when
// a thread still started.
inline int TakeAwayThreads() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return 10;
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
        return 11;
    }
    pthread_t thread{};
    if (::pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
        return 12;
    }
    return 0;
}

// The working directory of process pid.
inline std::string WorkingDirectoryOf(pid_t pid) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The lowest descriptor of process pid on a file in folder (or below it) that it is writing: a file
// without a name (shown as "folder/#inode (deleted)") or a hidden ".part" file; -1 when there is none.
inline int OutputDescriptorIn(pid_t pid, const std::string& folder) {
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[4096];
        const ssize_t n = ::readlink((fdDir + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string link(target, static_cast<std::size_t>(n));
        if (link.rfind(folder, 0) == 0 &&
            (link.find(" (deleted)") != std::string::npos || link.find(".part") != std::string::npos)) {
            return fd;
        }
    }
    return -1;
}

// True while process pid has path open (path as the system shows it: absolute, links resolved).
inline bool HoldsOpen(pid_t pid, const std::string& path) {
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[4096];
        const ssize_t n = ::readlink((fdDir + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
            return true;
        }
    }
    return false;
}

// True while process pid holds an output it is writing in folder.
inline bool WritingOutputIn(pid_t pid, const std::string& folder) {
    return OutputDescriptorIn(pid, folder) >= 0;
}

} // namespace tarnwick::testing
