/*
 * Registers the encode subcommand and its options, maps option names onto method codes and
 * compression levels, and runs the encoding. Run checks how the options combine, fills the run
 * settings, resolves the destination, and gets the password either from ArmRun or from a freshly
 * generated passphrase. It then takes one of three paths: a multi-file set built from the paths
 * and run as a single run, several files spread over worker processes with --jobs, or files
 * encoded one by one.
 */
#include "cli/EncodeCommand.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/Text.h"
#include "cli/CliWindow.h"
#include "cli/ExitStatus.h"
#include "cli/FileRuns.h"
#include "cli/Password.h"
#include "cli/RunOptions.h"
#include "engine/Passphrase.h"
#include "engine/PasswordStrength.h"
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>
#include <utility>

namespace tarnwick::cli {

namespace {

struct PackLevel {
    const char* name;
    int deflateLevel;
};

// Maps each --level name to a deflate level. "max" (9) is both the option's default and the
// fallback used by Run.
inline constexpr std::array<PackLevel, 4> kPackLevels{{{"min", 1}, {"fast", 2}, {"medium", 5}, {"max", 9}}};

// The names in a column of a table of choices: what the option accepts.
template <typename Row, std::size_t N>
std::vector<std::string> NamesIn(const std::array<Row, N>& rows, const char* Row::*name) {
    std::vector<std::string> names;
    for (const Row& row : rows) {
        names.emplace_back(row.*name);
    }
    return names;
}

// The value of the row called wanted, or fallback when no row is.
template <typename Row, std::size_t N>
int ValueOf(const std::array<Row, N>& rows, const char* Row::*name, int Row::*value, const std::string& wanted,
            int fallback) {
    // A linear scan that returns the first matching row. For example, "fast" gives 2, and a name
    // found in no row gives fallback.
    for (const Row& row : rows) {
        if (wanted == row.*name) {
            return row.*value;
        }
    }
    return fallback;
}

// The set as the virtual drive window would gather it: files at the set's root, folders mirrored
// with everything in them; then handed to the packer's list relative to the root path.
MultiFileSelection BuildMultiFileSet(const std::string& mainFile, const std::string& rootText,
                                     const std::vector<std::string>& paths) {
    MultiFileSet set;
    set.SetMainFile(mainFile);
    for (const auto& p : paths) {
        std::error_code ec;
        // The error code is not checked. The path is made absolute and normalized so that a folder
        // can be split into its parent and its own name below.
        const std::string absolute = std::filesystem::absolute(p, ec).lexically_normal().string();
        if (DirectoryExists(absolute)) {
            std::string folder = absolute;
            // lexically_normal keeps a trailing separator, so "/x/album/" must become "/x/album"
            // before FolderPart and FileNamePart split it. Stopping at length 1 keeps "/" intact.
            while (folder.size() > 1 && folder.back() == '/') {
                folder.pop_back();
            }
            // AddRealDir is given only the folder's name, so the process first changes into the
            // parent folder. The working directory is restored whether or not chdir succeeded, and
            // a folder whose parent cannot be entered adds nothing.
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
    // With no --root, rootPath stays empty. Otherwise it ends with a separator so that stored
    // entries are relative to it.
    if (!rootText.empty()) {
        std::error_code ec;
        rootPath = WithTrailingSeparator(std::filesystem::absolute(rootText, ec).lexically_normal().string());
    }
    // The Packer is used here only to gather the list; its file list is moved into the selection.
    Packer lister;
    set.FillPackList(rootPath, lister);
    MultiFileSelection selection;
    selection.mainFile = set.GetMainFile();
    selection.fullFilesSize = set.FullFilesSize();
    selection.rootPath = rootPath;
    selection.fileList = std::move(lister.FilesList());
    selection.folders = set.GatheredFolders();
    return selection;
}

} // namespace

EncodeCommand::EncodeCommand(CLI::App& app)
    : Command(app.add_subcommand("encode", "Encrypt each FILE into its own container")) {
    CLI::App& encode = Subcommand();
    // Only names in the option column of kMethods are accepted.
    encode.add_option("--method", m_method, "Method")->check(CLI::IsMember(NamesIn(kMethods, &MethodNames::option)));
    AddTimesOption(encode, m_times);
    encode.add_flag("--no-write-back", m_noWriteBack, "Method vtr without 32-bit write-back");
    encode.add_flag("--pack", m_pack, "Pack the source into a ZIP archive first");
    encode.add_option("--level", m_level, "Compression level")
        ->check(CLI::IsMember(NamesIn(kPackLevels, &PackLevel::name)));
    encode.add_flag("--in-memory", m_inMemory, "Keep the archive in memory instead of a swap file");
    encode.add_option("--swap", m_swap, "Folder of the swap file ($asoutput: the destination folder)");
    encode.add_flag("--delete-after", m_deleteAfter, "Delete the source after a clean run");
    AddDestOption(encode, m_dest);
    AddPasswordFileOption(encode, m_passwordFile);
    encode
        .add_flag("--generate-password", m_generatePassword,
                  "Encrypt with a new passphrase of 85 random bits, shown once on standard error")
        ->excludes("--password-file");
    AddAnswerFlags(encode, m_yes, m_no);
    encode.add_option("--multi", m_multiName, "Encode the PATHs as one multi-file set with this main name");
    encode.add_option("--root", m_root, "Root folder of a multi-file set (entries are stored relative to it)");
    // N ranges from 1 to 64. capture_default_str shows the default of 1 in the help text.
    encode
        .add_option("--jobs", m_jobs, "Encode up to N files at once; each file's lines are printed whole when it ends")
        ->check(CLI::Range(1, 64))
        ->type_name("N")
        ->capture_default_str();
    encode.add_option("FILE", m_paths, "Files to encrypt, one container each (--multi: the set's files and folders)")
        ->required();
    encode.footer("A password typed at the prompt is asked twice.\n"
                  "Examples:\n"
                  "  tarnwick-cli encode --method aes --pack report.txt notes.txt\n"
                  "  tarnwick-cli encode --method aes --multi photos.zip --root album album/2024 album/2025\n"
                  "  tarnwick-cli encode --method vtr --jobs 2 --yes *.txt");
}

namespace {

// The run's password made here and shown once, on standard error: standard output may be a pipe.
std::optional<int> ArmGeneratedPassword(RunSettings& settings) {
    // A password from the environment would conflict with the generated one, so this counts as a
    // usage error (status 2), not a failed run.
    if (std::getenv("TARNWICK_PASSWORD") != nullptr) {
        std::cerr << "--generate-password makes the password itself: unset TARNWICK_PASSWORD." << std::endl;
        return kExitUsage;
    }
    settings.password = GeneratePassphrase();
    // An empty result means no passphrase was produced, so the run ends as failed.
    if (settings.password.empty()) {
        std::cerr << "No passphrase could be generated." << std::endl;
        return kExitFailed;
    }
    std::cerr << "Generated password: " << settings.password.view() << std::endl;
    std::cerr << "Keep it somewhere safe: the container cannot be opened without it." << std::endl;
    // The length is counted in UTF-8 characters, not bytes; Run compares it with
    // kMinimumPasswordChars.
    settings.passwordChars = CountUtf8Characters(settings.password);
    InstallCancelHandler();
    return std::nullopt;
}

} // namespace

int EncodeCommand::Run() {
    const bool multi = !m_multiName.empty();
    // Runs under way at once cannot take turns at the terminal. A set is one run: --jobs changes nothing.
    if (m_jobs > 1 && !multi && !m_yes && !m_no) {
        std::cerr << "--jobs above 1 needs --yes or --no: files encoded at once cannot ask questions." << std::endl;
        return kExitUsage;
    }
    // In a set, one missing path ends the whole command before anything runs. Separate files, by
    // contrast, only skip the missing one.
    if (multi) {
        for (const auto& p : m_paths) {
            if (!FileExists(p) && !DirectoryExists(p)) {
                std::cerr << PrintableText(p) << ": no such file" << std::endl;
                return kExitFailed;
            }
        }
    }

    RunSettings settings;
    // The --method check limits m_method to listed names, so the fallback of 0 applies only to a
    // name missing from kMethods.
    settings.method = ValueOf(kMethods, &MethodNames::option, &MethodNames::code, m_method, 0);
    settings.vtrTimes = m_times;
    settings.writeBack = !m_noWriteBack;
    settings.pack = m_pack;
    settings.packLevel =
        ValueOf(kPackLevels, &PackLevel::name, &PackLevel::deflateLevel, m_level, kPackLevels.back().deflateLevel);
    settings.onDisk = !m_inMemory;
    settings.swapPath = m_swap;
    settings.deleteAfter = m_deleteAfter;
    settings.multi = multi;

    const std::optional<std::string> destination = DestinationFolder(m_dest);
    if (!destination) {
        return kExitFailed;
    }
    if (const std::optional<int> refused =
            m_generatePassword ? ArmGeneratedPassword(settings) : ArmRun(settings, m_passwordFile, /*confirm=*/true)) {
        return *refused;
    }
    // A password under the minimum length is refused by the run itself, with no warning first.
    if (const auto warning = settings.passwordChars >= kMinimumPasswordChars
                                 ? WeakPasswordWarning(settings.password, settings.method)
                                 : std::nullopt) {
        std::cerr << *warning << std::endl;
    }

    // true marks an encode run. extractAll is false because it matters only when decoding.
    EachRun each{true, settings, *destination, AnswerFrom(m_yes, m_no), std::nullopt, false};
    if (multi) {
        each.multiSet = BuildMultiFileSet(m_multiName, m_root, m_paths);
        // Folders that hold no files can leave the list empty. That is reported as a usage error,
        // status 2.
        if (each.multiSet->fileList.empty()) {
            std::cerr << "The set holds no file." << std::endl;
            return kExitUsage;
        }
        // The set runs under its main name. Because multiSet is set, that name passes the
        // existence check even though no such file exists.
        return RunEach(each, {m_multiName});
    }
    // A single file with --jobs still runs in this process, and no worker process is started.
    if (m_jobs > 1 && m_paths.size() > 1) {
        return RunAtOnce(each, m_paths, m_jobs);
    }
    return RunEach(each, m_paths);
}

} // namespace tarnwick::cli
