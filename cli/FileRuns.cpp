#include "cli/FileRuns.h"

#include "base/Files.h"
#include "base/Text.h"
#include "cli/ExitStatus.h"
#include "engine/Drivers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

struct FileOutcome {
    bool completed = false;
    bool interrupted = false;
};

// One run of a driver over file, as it would run alone.
FileOutcome RunFile(const EachRun& each, const std::string& file, EngineContext& context) {
    CliWindow window(each.settings, each.destination, each.answer);
    window.SetChosenFile(file);
    if (each.multiSet) {
        window.SetMultiFileSet(*each.multiSet);
    }
    window.SetExtractAll(each.extractAll);
    if (each.encode) {
        EncodeRun(window, context);
    } else {
        DecodeRun(window, context);
    }
    return {LastRunOutcome(context) == RunOutcome::Completed, window.Interrupted()};
}

// A name on the command line that is no file fails the command but not the other files.
bool Exists(const EachRun& each, const std::string& file) {
    if (each.multiSet || FileExists(file)) {
        return true;
    }
    if (each.encode && DirectoryExists(file)) {
        std::cerr << PrintableText(file) << " is a folder (use --multi)" << std::endl;
    } else {
        std::cerr << PrintableText(file) << ": no such file" << std::endl;
    }
    return false;
}

// A file's run in a process of its own, its standard output and error gathered in memory files and
// printed whole once it has ended. A job that still runs when it goes is stopped and waited for.
class FileJob {
public:
    // nullptr when no process could be started.
    static std::unique_ptr<FileJob> Start(const EachRun& each, const std::string& file) {
        auto job = std::unique_ptr<FileJob>(new FileJob);
        job->m_out = ::memfd_create("tarnwick-out", MFD_CLOEXEC);
        job->m_err = ::memfd_create("tarnwick-err", MFD_CLOEXEC);
        if (job->m_out < 0 || job->m_err < 0) {
            return nullptr;
        }
        std::cout.flush();
        std::cerr.flush();
        const pid_t parent = ::getpid();
        job->m_pid = ::fork();
        if (job->m_pid < 0) {
            return nullptr;
        }
        if (job->m_pid == 0) {
            // A run never outlives the command: the parent's end cancels it as a SIGTERM to the command
            // does. A parent already gone before that was set is seen as a new parent.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
                ::_exit(kExitFailed);
            }
            int status = kExitFailed;
            if (::dup2(job->m_out, STDOUT_FILENO) >= 0 && ::dup2(job->m_err, STDERR_FILENO) >= 0) {
                try {
                    EngineContext context;
                    status = RunFile(each, file, context).completed ? kExitCompleted : kExitFailed;
                } catch (...) {
                    std::cerr << PrintableText(file) << ": the run failed unexpectedly." << std::endl;
                }
            }
            std::cout.flush();
            std::cerr.flush();
            ::_exit(status);
        }
        return job;
    }
    ~FileJob() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (int fd : {m_out, m_err}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    void Interrupt() const { ::kill(m_pid, SIGTERM); }

    // The process has ended with status: prints its lines and tells whether its run completed.
    bool Finish(int status) {
        m_pid = -1;
        std::cout << Gathered(m_out) << std::flush;
        std::cerr << Gathered(m_err) << std::flush;
        return WIFEXITED(status) && WEXITSTATUS(status) == kExitCompleted;
    }

private:
    FileJob() = default;

    static std::string Gathered(int fd) {
        std::string text;
        char piece[65536];
        ssize_t got = 0;
        off_t at = 0;
        while ((got = ::pread(fd, piece, sizeof piece, at)) > 0) {
            text.append(piece, static_cast<std::size_t>(got));
            at += got;
        }
        return text;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

// The runs under way of an encode with --jobs.
class RunningJobs {
public:
    RunningJobs() = default;
    RunningJobs(const RunningJobs&) = delete;
    RunningJobs& operator=(const RunningJobs&) = delete;

    [[nodiscard]] std::size_t Count() const { return m_jobs.size(); }
    void Add(std::unique_ptr<FileJob> job) { m_jobs.push_back(std::move(job)); }

    // Waits until one run ends and prints its lines; false when that run did not complete. Ctrl-C
    // reaches the runs by itself; an interrupt sent to this process alone is handed on to them, once.
    [[nodiscard]] bool FinishOne() {
        for (;;) {
            if (InterruptReceived() && !m_handedOn) {
                m_handedOn = true;
                for (const auto& job : m_jobs) {
                    job->Interrupt();
                }
            }
            int status = 0;
            const pid_t ended = ::waitpid(-1, &status, 0);
            if (ended < 0 && errno == EINTR) {
                continue;
            }
            const auto job =
                std::find_if(m_jobs.begin(), m_jobs.end(), [ended](const auto& j) { return j->Pid() == ended; });
            if (job == m_jobs.end()) {
                // No child of ours is left to wait for: the runs cannot be told apart any more.
                m_jobs.clear();
                return false;
            }
            const bool completed = (*job)->Finish(status);
            m_jobs.erase(job);
            return completed;
        }
    }

private:
    std::vector<std::unique_ptr<FileJob>> m_jobs;
    bool m_handedOn = false;
};

} // namespace

int RunEach(const EachRun& each, const std::vector<std::string>& files) {
    EngineContext context;
    bool allCompleted = true;
    for (const std::string& file : files) {
        if (!Exists(each, file)) {
            allCompleted = false;
            continue;
        }
        const FileOutcome outcome = RunFile(each, file, context);
        allCompleted = allCompleted && outcome.completed;
        if (outcome.interrupted) {
            return kExitFailed;
        }
    }
    return allCompleted ? kExitCompleted : kExitFailed;
}

int RunAtOnce(const EachRun& each, const std::vector<std::string>& files, std::size_t jobs) {
    RunningJobs running;
    bool allCompleted = true;
    auto finishAll = [&] {
        while (running.Count() > 0) {
            allCompleted = running.FinishOne() && allCompleted;
        }
    };
    for (const std::string& file : files) {
        if (!Exists(each, file)) {
            allCompleted = false;
            continue;
        }
        if (running.Count() == jobs) {
            allCompleted = running.FinishOne() && allCompleted;
        }
        if (InterruptReceived()) {
            break;
        }
        if (auto job = FileJob::Start(each, file)) {
            running.Add(std::move(job));
            continue;
        }
        // Without a process of its own, the file runs here once the runs under way have ended.
        finishAll();
        EngineContext context;
        const FileOutcome outcome = RunFile(each, file, context);
        allCompleted = outcome.completed && allCompleted;
        if (outcome.interrupted) {
            break;
        }
    }
    finishAll();
    return allCompleted && !InterruptReceived() ? kExitCompleted : kExitFailed;
}

} // namespace tarnwick::cli
