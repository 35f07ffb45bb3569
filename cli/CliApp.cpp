#include "cli/CliApp.h"

#include "base/Files.h"
#include "base/Format.h"
#include "cli/CliWindow.h"
#include "cli/ExitStatus.h"
#include "cli/MsgCommand.h"
#include "cli/Password.h"
#include "engine/Drivers.h"
#include "engine/Methods.h"
#include "pack/MultiFile.h"
#include "pack/UnitPack.h"
#include "pack/UnitZipPaths.h"
#include "plugin/PluginHost.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// Passwords never come from the command line, where other users and shell histories see them.
bool HasPasswordArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--password" || arg.rfind("--password=", 0) == 0 || arg == "-p") {
            return true;
        }
    }
    return false;
}

int ShowInfo(const std::string& path) {
    // Like every other command, info reads regular files only: a FIFO would keep it waiting forever.
    BufferedReader in;
    if (!in.Open(path)) {
        std::cerr << "Warning: File open error!" << std::endl;
        return kExitFailed;
    }
    std::array<uint8_t, kHeaderSize> bytes{};
    if (in.Read(bytes.data(), bytes.size()) < bytes.size()) {
        std::cout << "Not a DAVuve file!" << std::endl;
        return kExitFailed;
    }
    const ContainerHeader header = ContainerHeader::Parse(bytes);
    const DecodePlan plan = PlanDecode(header);
    const bool codeRefused = plan.refusal == DecodePlan::Refusal::UnsupportedCode;
    const bool versionRefused = plan.refusal == DecodePlan::Refusal::UnsupportedVersion;
    std::string name = codeRefused ? std::string() : MethodNameFor(plan.method, plan.features);
    if (name.empty()) {
        name = "unsupported";
    }
    std::cout << "Extension: " << PrintableText(header.StoredExtension()) << "\n"
              << "Method: " << header.method << " (" << name << ")" << (plan.writeBack ? ", write-back" : "") << "\n"
              << "Version: " << VersionText(header.version) << " (" << header.version << ")"
              << (versionRefused ? ", unsupported" : "") << "\n"
              << "Check value: " << header.checkSum << "\n"
              << "Body size: " << (static_cast<int64_t>(in.Identity().size) - static_cast<int64_t>(kHeaderSize))
              << std::endl;
    if (plan.method == kMethodVtr && !codeRefused) {
        std::cout << "VTR+ engine: " << EngineVersionText() << std::endl;
    }
    if (plan.refusal != DecodePlan::Refusal::None) {
        std::cout << plan.RefusalText() << std::endl;
        return kExitFailed;
    }
    return kExitCompleted;
}

// The set as the virtual drive window would gather it: files at the set's root, folders mirrored
// with everything in them; then handed to the packer's list relative to the root path.
MultiFileSelection BuildMultiFileSet(const std::string& mainFile, const std::string& rootText,
                                     const std::vector<std::string>& paths) {
    TxMultiFile set;
    set.SetMainFile(mainFile);
    for (const auto& p : paths) {
        std::error_code ec;
        const std::string absolute = std::filesystem::absolute(p, ec).lexically_normal().string();
        if (DirectoryExists(absolute)) {
            std::string folder = absolute;
            while (folder.size() > 1 && folder.back() == '/') {
                folder.pop_back();
            }
            SaveCurrentDir();
            if (::chdir(FolderPart(folder).c_str()) == 0) {
                set.AddRealDir(FileNamePart(folder));
            }
            RestoreCurrentDir();
        } else {
            set.AddFile(absolute, FileSize(absolute));
        }
    }
    std::string rootPath;
    if (!rootText.empty()) {
        std::error_code ec;
        rootPath = WithTrailingSeparator(std::filesystem::absolute(rootText, ec).lexically_normal().string());
    }
    VZip lister;
    set.ProcessClick(rootPath, lister);
    MultiFileSelection selection;
    selection.mainFile = set.GetMainFile();
    selection.fullFilesSize = set.FullFilesSize();
    selection.rootPath = rootPath;
    selection.fileList = lister.FilesList();
    selection.folders = set.GatheredFolders();
    return selection;
}

// What the command does with each file.
struct EachRun {
    bool encode;
    const RunSettings& settings;
    std::string destination;
    Answer answer;
    std::optional<MultiFileSelection> multiSet;
    bool extractAll;
};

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
        Button2Click(window, context);
    } else {
        Button1Click(window, context);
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

// Runs one driver over each file in turn, each run as it would run alone; a failed file does not
// stop the others, Ctrl-C stops the whole command. Exit 0 only when every run completed.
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
        job->m_pid = ::fork();
        if (job->m_pid < 0) {
            return nullptr;
        }
        if (job->m_pid == 0) {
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

// Encodes up to jobs files at once, each in a process of its own (the engine keeps one state per
// process). Lines of different files never interleave: a file's lines appear whole when its run has
// ended, in the order the runs end. The exit status follows the rules of RunEach; Ctrl-C (or a
// SIGTERM to this process, handed on) cancels the runs under way and starts no more.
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

// "test": each container decoded completely without writing anything, one line per container.
int RunTest(const RunSettings& settings, const std::vector<std::string>& containers) {
    EngineContext context;
    bool allPassed = true;
    for (const std::string& container : containers) {
        std::string verdict;
        bool interrupted = false;
        {
            CheckWindow window(settings, CurrentDirectory());
            window.SetChosenFile(container);
            CheckContainer(window, context);
            if (LastRunOutcome(context) == RunOutcome::Completed) {
                verdict = "OK";
            } else {
                verdict = window.Reason().empty() ? std::string("failed") : window.Reason();
            }
            interrupted = window.Interrupted();
        }
        std::cout << PrintableText(container + ": " + verdict) << std::endl;
        allPassed = allPassed && verdict == "OK";
        if (interrupted) {
            return kExitFailed;
        }
    }
    return allPassed ? kExitCompleted : kExitFailed;
}

Answer AnswerFrom(bool yes, bool no) {
    return yes ? Answer::Yes : (no ? Answer::No : Answer::Ask);
}

int MethodFromName(const std::string& name) {
    static const char* names[] = {"1st", "bfish", "tdes", "vtr", "plugin", "aes"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i]) {
            return i + 1;
        }
    }
    return 0;
}

int LevelFromName(const std::string& name) {
    if (name == "min") {
        return 1;
    }
    if (name == "fast") {
        return 2;
    }
    if (name == "medium") {
        return 5;
    }
    return 9;
}

} // namespace

int RunCli(int argc, char** argv) {
    if (HasPasswordArgument(argc, argv)) {
        std::cerr << "Passwords are never taken from the command line: use --password-file FILE, the "
                     "TARNWICK_PASSWORD environment variable, or the prompt."
                  << std::endl;
        return kExitUsage;
    }

    CLI::App app{"Tarnwick: encrypts files into .mox containers and restores them."};
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.footer("Examples:\n"
               "  tarnwick-cli encode --method aes report.txt   (asks for the password twice)\n"
               "  tarnwick-cli decode report.mox\n"
               "  tarnwick-cli test *.mox\n"
               "The password is typed at the prompt, or read from --password-file FILE or the\n"
               "TARNWICK_PASSWORD environment variable; never from the command line.");
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Show the program, engine and plug-in versions");

    std::string method = "vtr";
    int times = 1;
    bool noWriteBack = false;
    bool pack = false;
    std::string level = "max";
    bool inMemory = false;
    std::string swap = "$asoutput";
    bool deleteAfter = false;
    std::string dest;
    std::string passwordFile;
    bool yes = false;
    bool no = false;
    bool extractAll = false;
    std::string file;
    std::vector<std::string> paths;
    std::string multiName;
    std::string root;
    std::size_t jobs = 1;

    auto* encode = app.add_subcommand("encode", "Encrypt each FILE into its own container");
    encode->add_option("--method", method, "Method")
        ->check(CLI::IsMember({"1st", "bfish", "tdes", "vtr", "plugin", "aes"}));
    encode->add_option("--times", times, "VTR+ repetition count")->check(CLI::Range(1, 10));
    encode->add_flag("--no-write-back", noWriteBack, "Method vtr without 32-bit write-back");
    encode->add_flag("--pack", pack, "Pack the source into a ZIP archive first");
    encode->add_option("--level", level, "Compression level")->check(CLI::IsMember({"min", "fast", "medium", "max"}));
    encode->add_flag("--in-memory", inMemory, "Keep the archive in memory instead of a swap file");
    encode->add_option("--swap", swap, "Folder of the swap file ($asoutput: the destination folder)");
    encode->add_flag("--delete-after", deleteAfter, "Delete the source after a clean run");
    encode->add_option("--dest", dest, "Destination folder (default: the current folder)");
    encode->add_option("--password-file", passwordFile, "Read the password from the first line of FILE");
    auto* encYes = encode->add_flag("--yes", yes, "Answer Yes to every question");
    encode->add_flag("--no", no, "Answer No to every question")->excludes(encYes);
    encode->add_option("--multi", multiName, "Encode the PATHs as one multi-file set with this main name");
    encode->add_option("--root", root, "Root folder of a multi-file set (entries are stored relative to it)");
    encode->add_option("--jobs", jobs, "Encode up to N files at once; each file's lines are printed whole when it ends")
        ->check(CLI::Range(1, 64))
        ->type_name("N")
        ->capture_default_str();
    encode->add_option("FILE", paths, "Files to encrypt, one container each (--multi: the set's files and folders)")
        ->required();
    encode->footer("A password typed at the prompt is asked twice.\n"
                   "Examples:\n"
                   "  tarnwick-cli encode --method aes --pack report.txt notes.txt\n"
                   "  tarnwick-cli encode --method aes --multi photos.zip --root album album/2024 album/2025\n"
                   "  tarnwick-cli encode --method vtr --jobs 2 --yes *.txt");

    auto* decode = app.add_subcommand("decode", "Decrypt each CONTAINER");
    decode->add_option("--times", times, "VTR+ repetition count")->check(CLI::Range(1, 10));
    decode->add_flag("--in-memory", inMemory, "Decode through memory instead of writing the output directly");
    decode->add_option("--dest", dest, "Destination folder (default: the current folder)");
    decode->add_option("--password-file", passwordFile, "Read the password from the first line of FILE");
    decode->add_flag("--extract-all", extractAll, "Extract every file of a multi-file set");
    auto* decYes = decode->add_flag("--yes", yes, "Answer Yes to every question");
    decode->add_flag("--no", no, "Answer No to every question")->excludes(decYes);
    decode->add_option("CONTAINER", paths, "Containers to decrypt")->required();
    decode->footer("Example:\n"
                   "  tarnwick-cli decode --dest restored report.mox notes.mox");

    auto* test = app.add_subcommand("test", "Check each CONTAINER completely without writing anything");
    test->add_option("--times", times, "VTR+ repetition count")->check(CLI::Range(1, 10));
    test->add_option("--password-file", passwordFile, "Read the password from the first line of FILE");
    test->add_option("CONTAINER", paths, "Containers to check")->required();
    test->footer("Prints one line per container: its name and OK or the reason; exit status 0 only when every\n"
                 "container passed. Packed containers are checked in memory, every archive entry included.\n"
                 "Example:\n"
                 "  tarnwick-cli test *.mox");

    auto* info = app.add_subcommand("info", "Show a container's header without decrypting it");
    info->add_option("CONTAINER", file, "Container")->required()->check(CLI::ExistingFile);
    info->footer("Example:\n"
                 "  tarnwick-cli info report.mox");

    MsgCommand msg(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    if (showVersion) {
        std::cout << "tarnwick-cli " << TARNWICK_VERSION << "\n"
                  << "VTR+ engine " << EngineVersionText() << "\n"
                  << "Plug-in " << PluginNameLabel() << " v" << PluginVersionLabel() << std::endl;
        return kExitCompleted;
    }
    if (*info) {
        return ShowInfo(file);
    }
    if (msg.Chosen()) {
        return msg.Run();
    }
    if (!*encode && !*decode && !*test) {
        std::cout << app.help();
        return kExitUsage;
    }
    // Runs under way at once cannot take turns at the terminal.
    if (*encode && jobs > 1 && !yes && !no) {
        std::cerr << "--jobs above 1 needs --yes or --no: files encoded at once cannot ask questions." << std::endl;
        return kExitUsage;
    }
    if (*encode && !multiName.empty()) {
        for (const auto& p : paths) {
            if (!FileExists(p) && !DirectoryExists(p)) {
                std::cerr << PrintableText(p) << ": no such file" << std::endl;
                return kExitUsage;
            }
        }
    }

    RunSettings settings;
    settings.method = *encode ? MethodFromName(method) : kMethodCodeFile;
    settings.vtrTimes = times;
    settings.writeBack = !noWriteBack;
    settings.pack = pack;
    settings.packLevel = LevelFromName(level);
    settings.onDisk = !inMemory;
    settings.swapPath = swap;
    settings.deleteAfter = deleteAfter;
    settings.multi = !multiName.empty();

    const std::string destination = WithTrailingSeparator(dest.empty() ? CurrentDirectory() : dest);
    // A check writes nowhere: it needs no destination.
    if (!test->parsed() && !DirectoryExists(destination)) {
        std::cerr << "The destination folder " << PrintableText(destination) << " does not exist." << std::endl;
        return kExitUsage;
    }

    // Asked before anything is read or written; a typo while encoding would lock the data away.
    if (const PasswordStatus got = ObtainPassword(passwordFile, encode->parsed(), settings.password);
        got != PasswordStatus::Ok) {
        return PasswordFailureStatus(got);
    }
    settings.passwordChars = CountUtf8Characters(settings.password);
    InstallCancelHandler();

    int status = kExitCompleted;
    EachRun each{encode->parsed(), settings, destination, AnswerFrom(yes, no), std::nullopt, extractAll};
    if (*test) {
        status = RunTest(settings, paths);
    } else if (settings.multi) {
        each.multiSet = BuildMultiFileSet(multiName, root, paths);
        if (each.multiSet->fileList.empty()) {
            std::cerr << "The set holds no file." << std::endl;
            status = kExitUsage;
        } else {
            status = RunEach(each, {multiName});
        }
    } else if (each.encode && jobs > 1 && paths.size() > 1) {
        status = RunAtOnce(each, paths, jobs);
    } else {
        status = RunEach(each, paths);
    }
    return status;
}

} // namespace tarnwick::cli
