#include "cli/CliApp.h"

#include "cli/CliWindow.h"
#include "cli/MsgCommand.h"
#include "engine/Drivers.h"
#include "base/Files.h"
#include "base/Format.h"
#include "engine/Methods.h"
#include "pack/MultiFile.h"
#include "pack/UnitPack.h"
#include "plugin/PluginHost.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int CountUtf8Characters(const std::string& text) {
    int count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The first line of the file, without its line break.
bool ReadPasswordFile(const std::string& path, std::string& password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return true;
}

// Reads a password from the terminal without echo; empty when there is no terminal.
std::string PromptPassword() {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) {
        return {};
    }
    const int fd = ::fileno(tty);
    termios old {};
    const bool haveTermios = ::tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs("Password: ", tty);
    std::fflush(tty);
    std::string password;
    for (int c = std::fgetc(tty); c != EOF && c != '\n'; c = std::fgetc(tty)) {
        password.push_back(static_cast<char>(c));
    }
    if (haveTermios) {
        ::tcsetattr(fd, TCSAFLUSH, &old);
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    return password;
}

bool ObtainPassword(const std::string& passwordFile, std::string& password) {
    if (!passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, password)) {
            std::cerr << "Cannot read the password file " << passwordFile << std::endl;
            return false;
        }
        return true;
    }
    if (const char* env = std::getenv("TARNWICK_PASSWORD")) {
        password = env;
        return true;
    }
    password = PromptPassword();
    return true;
}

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

int Outcome(const EngineContext& context) {
    return LastRunOutcome(context) == RunOutcome::Completed ? kExitCompleted : kExitFailed;
}

int ShowInfo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "Warning: File open error!" << std::endl;
        return kExitFailed;
    }
    std::array<uint8_t, kHeaderSize> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (in.gcount() < static_cast<std::streamsize>(bytes.size())) {
        std::cout << "Not a DAVuve file!" << std::endl;
        return kExitFailed;
    }
    const ContainerHeader header = ContainerHeader::Parse(bytes);
    const VersionFeatures features = FeaturesOf(header.version);
    const int method = header.MethodCode();
    const bool writeBack = header.WriteBack();
    const std::string name = method >= 1 && method <= 6 ? MethodNameFor(method, features) : std::string();
    std::cout << "Extension: " << header.StoredExtension() << "\n"
              << "Method: " << header.method << (name.empty() ? std::string(" (unsupported)") : " (" + name + ")")
              << (writeBack ? ", write-back" : "") << "\n"
              << "Version: " << VersionText(header.version) << " (" << header.version << ")\n"
              << "Check value: " << header.checkSum << "\n"
              << "Body size: " << (FileSize(path) - static_cast<int64_t>(kHeaderSize)) << "\n"
              << "VTR+ engine: " << EngineVersionText() << std::endl;
    return name.empty() ? kExitFailed : kExitCompleted;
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
    return selection;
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

    auto* encode = app.add_subcommand("encode", "Encrypt a file into a container");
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
    encode->add_option("FILE", paths, "File to encrypt (with --multi: files and folders of the set)")->required();

    auto* decode = app.add_subcommand("decode", "Decrypt a container");
    decode->add_option("--times", times, "VTR+ repetition count")->check(CLI::Range(1, 10));
    decode->add_flag("--in-memory", inMemory, "Decode through memory instead of writing the output directly");
    decode->add_option("--dest", dest, "Destination folder (default: the current folder)");
    decode->add_option("--password-file", passwordFile, "Read the password from the first line of FILE");
    decode->add_flag("--extract-all", extractAll, "Extract every file of a multi-file set");
    auto* decYes = decode->add_flag("--yes", yes, "Answer Yes to every question");
    decode->add_flag("--no", no, "Answer No to every question")->excludes(decYes);
    decode->add_option("CONTAINER", file, "Container to decrypt")->required()->check(CLI::ExistingFile);

    auto* info = app.add_subcommand("info", "Show a container's header without decrypting it");
    info->add_option("CONTAINER", file, "Container")->required()->check(CLI::ExistingFile);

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
    std::optional<MultiFileSelection> multiSet;
    if (*encode) {
        for (const auto& p : paths) {
            if (!FileExists(p) && !(!multiName.empty() && DirectoryExists(p))) {
                std::cerr << p << ": no such file" << std::endl;
                return kExitUsage;
            }
        }
        if (multiName.empty()) {
            if (paths.size() != 1) {
                std::cerr << "encode takes one FILE (use --multi NAME for a set)" << std::endl;
                return kExitUsage;
            }
            file = paths.front();
        } else {
            multiSet = BuildMultiFileSet(multiName, root, paths);
            if (multiSet->fileList.empty()) {
                std::cerr << "The set holds no file." << std::endl;
                return kExitUsage;
            }
        }
    }
    if (!*encode && !*decode) {
        std::cout << app.help();
        return kExitUsage;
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
    settings.multi = multiSet.has_value();


    if (!ObtainPassword(passwordFile, settings.password)) {
        return kExitUsage;
    }
    settings.passwordChars = CountUtf8Characters(settings.password);

    const std::string destination = WithTrailingSeparator(dest.empty() ? CurrentDirectory() : dest);
    if (!DirectoryExists(destination)) {
        std::cerr << "The destination folder " << destination << " does not exist." << std::endl;
        OPENSSL_cleanse(settings.password.data(), settings.password.size());
        return kExitUsage;
    }
    CliWindow window(settings, destination, yes ? Answer::Yes : (no ? Answer::No : Answer::Ask));
    OPENSSL_cleanse(settings.password.data(), settings.password.size());
    window.SetChosenFile(file);
    if (multiSet) {
        window.SetMultiFileSet(*multiSet);
    }
    window.SetExtractAll(extractAll);
    InstallCancelHandler();

    EngineContext context;
    if (*encode) {
        Button2Click(window, context);
    } else {
        Button1Click(window, context);
    }
    return Outcome(context);
}

} // namespace tarnwick::cli
