#include "base/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::ProcessResult;
using testing::TempDir;

class CliTest : public ::testing::Test {
protected:
    ProcessResult Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return testing::RunProcess(TARNWICK_CLI, args, dir.Folder(), env);
    }
    TempDir dir;
    const std::vector<std::string> password{"TARNWICK_PASSWORD=swordfish under a purple umbrella"};
};

TEST_F(CliTest, ExitStatusesOfRunsAndUsage) {
    const auto plain = testing::RandomBytes(50000, 1);
    testing::WriteFile(dir / "a.bin", plain);

    ProcessResult r = Cli({"encode", "--method", "1st", "a.bin"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Encrypting a.bin\nEncrypting with 1 method\nEncrypting completed with 0 errors.\n"
                     "Written to " +
                         dir / "a.mox" +
                         "\n"
                         "Completed for 0 s.\n");
    EXPECT_EQ(r.err, "Warning: The method \"1st\" only keeps casual eyes out; use VTR+ for secrets.\n")
        << "no progress bar without a terminal";

    // An existing container: without a terminal and without --yes the answer is No.
    r = Cli({"encode", "--method", "1st", "a.bin"}, password);
    EXPECT_EQ(r.status, 1);
    r = Cli({"encode", "--method", "1st", "--yes", "a.bin"}, password);
    EXPECT_EQ(r.status, 0);

    ASSERT_TRUE(RemoveFile(dir / "a.bin"));
    r = Cli({"decode", "--times", "3", "a.mox"}, {"TARNWICK_PASSWORD=wrong password"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Warning: Wrong password or file damaged!\n");
    EXPECT_FALSE(FileExists(dir / "a.bin"));

    r = Cli({"decode", "a.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "a.bin"), plain);
}

// Usage errors end with status 2 before any run starts: nothing is written.
TEST_F(CliTest, UsageErrors) {
    testing::WriteFile(dir / "a.bin", {1, 2, 3});
    std::filesystem::create_directories(dir / "empty");
    testing::WriteFile(dir / "a.mox", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const struct {
        std::vector<std::string> args;
        const char* message; // a part of the error output; empty where the parser words it
    } usage[] = {
        {{"encode", "--method", "rot13", "a.bin"}, ""},
        {{"decode", "--times", "11", "a.mox"}, ""},
        {{"frobnicate"}, ""},
        {{"encode", "--yes", "--no", "a.bin"}, ""},
        {{}, ""},
        {{"encode", "--multi", "set.v2", "empty"}, "The set holds no file."},
        {{"encode", "--jobs", "2", "a.bin"}, "--jobs above 1 needs --yes or --no"},
        {{"encode", "--jobs", "0", "--yes", "a.bin"}, ""},
    };
    for (const auto& u : usage) {
        std::string line;
        for (const auto& a : u.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const ProcessResult r = Cli(u.args, password);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bin", "a.mox", "empty"}));
    }
}

// Characters, not bytes, count for the minimum password length.
TEST_F(CliTest, NonAsciiPasswordLength) {
    testing::WriteFile(dir / "a.bin", {1, 2, 3});
    ProcessResult r = Cli({"encode", "--method", "1st", "a.bin"}, {"TARNWICK_PASSWORD=\xc3\xa9\xc3\xa9\xc3\xa9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Information: Password length minimum 4 chars!\n");
    EXPECT_FALSE(FileExists(dir / "a.mox"));
    r = Cli({"encode", "--method", "1st", "a.bin"}, {"TARNWICK_PASSWORD=\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(RemoveFile(dir / "a.bin"));
    r = Cli({"decode", "a.mox"}, {"TARNWICK_PASSWORD=\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "a.bin"), (std::vector<uint8_t>{1, 2, 3}));
}

// --no-write-back, --delete-after and --swap reach the run.
TEST_F(CliTest, RunOptionsReachTheRun) {
    const auto plain = testing::RandomBytes(3000, 5);
    const auto methodField = [&](const std::string& name) {
        const auto bytes = testing::ReadFile(dir / name);
        return bytes.size() < 12 ? -1 : bytes[4] | (bytes[5] << 8);
    };
    testing::WriteFile(dir / "v.bin", plain);
    ASSERT_EQ(Cli({"encode", "--method", "vtr", "v.bin"}, password).status, 0);
    EXPECT_EQ(methodField("v.mox"), 260);
    ASSERT_EQ(Cli({"encode", "--method", "vtr", "--no-write-back", "--yes", "v.bin"}, password).status, 0);
    EXPECT_EQ(methodField("v.mox"), 4);
    EXPECT_TRUE(FileExists(dir / "v.bin"));

    ProcessResult r = Cli({"encode", "--method", "1st", "--delete-after", "--yes", "v.bin"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(FileExists(dir / "v.bin"));

    // A swap folder below a regular file cannot hold the archive: packing fails, nothing is left.
    testing::WriteFile(dir / "p.bin", plain);
    testing::WriteFile(dir / "plain-file", {7});
    r = Cli({"encode", "--method", "1st", "--pack", "--swap", dir / "plain-file/swap", "p.bin"}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Warning: Error founded, then attempting to pack source!\n");
    EXPECT_FALSE(FileExists(dir / "p.mox"));
    std::filesystem::create_directories(dir / "swap");
    r = Cli({"encode", "--method", "1st", "--pack", "--swap", dir / "swap", "p.bin"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "p.mox"));
}

TEST_F(CliTest, PasswordsNeverFromTheCommandLine) {
    testing::WriteFile(dir / "a.bin", {1, 2, 3});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"encode", "--password", "swordfish", "a.bin"},
                                                 std::vector<std::string>{"decode", "--password=swordfish", "a.mox"}}) {
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("never taken from the command line"), std::string::npos);
        EXPECT_EQ(r.err.find("swordfish"), std::string::npos);
    }
    EXPECT_FALSE(FileExists(dir / "a.mox"));
}

TEST_F(CliTest, PasswordSources) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(999, 2));
    // The first line of the password file, without its line break (CRLF too).
    testing::WriteFile(dir / "pw.txt", {'s', 'w', 'o', 'r', 'd', 'f', 'i', 's', 'h', '\r', '\n', 'x', '\n'});
    ProcessResult r = Cli({"encode", "--method", "1st", "--password-file", "pw.txt", "a.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(RemoveFile(dir / "a.bin"));
    r = Cli({"decode", "a.mox"}, {"TARNWICK_PASSWORD=swordfish"});
    EXPECT_EQ(r.status, 0) << r.err;

    // No password anywhere and no terminal to ask: the run is refused like an empty password box.
    r = Cli({"decode", "--yes", "a.mox"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Information: First enter password!\n");
    r = Cli({"decode", "--yes", "a.mox"}, {"TARNWICK_PASSWORD=abc"});
    EXPECT_EQ(r.err, "Information: Password length minimum 4 chars!\n");
    r = Cli({"decode", "--password-file", "nope.txt", "a.mox"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot read the password file nope.txt: No such file or directory\n");

    // "-" is standard input: the password through a pipe.
    testing::WriteFile(dir / "pipe.txt", {'s', 'w', 'o', 'r', 'd', 'f', 'i', 's', 'h', '\n', 'x', '\n'});
    ASSERT_TRUE(RemoveFile(dir / "a.bin"));
    r = testing::RunProcess(TARNWICK_CLI, {"decode", "--password-file", "-", "a.mox"}, dir.Folder(), {},
                            dir / "pipe.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "a.bin"));
}

// A missing file fails a command with 1 wherever it is named (2 is for usage errors alone); a missing
// destination folder is made, every level of it; with --multi, --jobs changes nothing.
TEST_F(CliTest, MissingThingsFailAndAMissingDestinationIsMade) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(3000, 5));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } missing[] = {
        {{"info", "missing.mox"}, "Can't open missing.mox"},
        {{"encode", "--password-file", "nope.txt", "a.bin"}, "Cannot read the password file nope.txt"},
        {{"encode", "--multi", "set.v2", "a.bin", "gone"}, "gone: no such file"},
        {{"encode", "--dest", "a.bin/inside", "a.bin"}, "The destination folder "},
        {{"msg", "encrypt", "--charset", "none.ucf"}, "Cannot open file \"none.ucf\""},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.args[0] + " " + m.args[1]);
        const ProcessResult r = Cli(m.args, password);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bin"}));

    ProcessResult r = Cli({"encode", "--method", "aes", "--dest", "out/deep/er", "a.bin"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "out/deep/er/a.mox"));
    r = Cli({"decode", "--dest", "restored", "out/deep/er/a.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "restored/a.bin"), testing::ReadFile(dir / "a.bin"));

    r = Cli({"encode", "--method", "aes", "--jobs", "2", "--multi", "set.v2", "a.bin"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "set.mox"));
}

// A password file's first line is the password up to 64 KiB; a longer line, or a file without end,
// is refused with status 1 before anything is written.
TEST_F(CliTest, APasswordFileIsReadUpToItsLimit) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(999, 4));
    const std::string longest(64 * 1024, 'k');
    const struct {
        const char* name;
        std::string contents; // empty: the file is /dev/zero
        const char* password; // nullptr: refused
    } cases[] = {
        {"endless device", "", nullptr},
        {"line one byte too long", std::string(64 * 1024 + 1, 'k') + "\n", nullptr},
        {"longest line", longest + "\nrest", longest.c_str()},
        {"longest line without a break", longest, longest.c_str()},
        {"short line before a large rest", "short pass\n" + std::string(200 * 1024, 'r'), "short pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = "/dev/zero";
        if (!c.contents.empty()) {
            file = dir / "pw.txt";
            testing::WriteFile(file, std::vector<uint8_t>(c.contents.begin(), c.contents.end()));
        }
        ProcessResult r = Cli({"encode", "--method", "aes", "--yes", "--password-file", file, "a.bin"});
        if (c.password == nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "The password file " + file +
                                 " has no line break within its first 64 KiB; a password is at most that long.\n");
            EXPECT_FALSE(FileExists(dir / "a.mox"));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        r = Cli({"test", "a.mox"}, {std::string("TARNWICK_PASSWORD=") + c.password});
        EXPECT_EQ(r.out, "a.mox: OK\n") << "the password is the line, not more or less";
        ASSERT_TRUE(RemoveFile(dir / "a.mox"));
    }
}

// The methods that only hide data say so once per file, on standard error, before the run; the
// others say nothing.
TEST_F(CliTest, LightMethodsWarnBeforeTheRun) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(999, 5));
    const struct {
        const char* method;
        const char* warning;
    } cases[] = {
        {"1st", "Warning: The method \"1st\" only keeps casual eyes out; use VTR+ for secrets.\n"},
        {"bfish", "Warning: The method \"BFish\" only keeps casual eyes out; use VTR+ for secrets.\n"},
        {"plugin", "Warning: The method \"Plugin\" only keeps casual eyes out; use VTR+ for secrets.\n"},
        {"tdes", ""},
        {"vtr", ""},
        {"aes", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        ProcessResult r = Cli({"encode", "--method", c.method, "--yes", "a.bin"}, password);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.warning);
        EXPECT_EQ(r.out.find("casual"), std::string::npos);
        r = Cli({"decode", "--yes", "a.mox"}, password);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliTest, InfoShowsTheHeader) {
    testing::WriteFile(dir / "report.torrent", testing::RandomBytes(100, 3));
    ASSERT_EQ(Cli({"encode", "--method", "1st", "report.torrent"}, password).status, 0);
    ProcessResult r = Cli({"info", "report.mox"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Extension: torr\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Method: 1 (1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Version: 1.5a (307)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Body size: 100\n"), std::string::npos) << r.out;

    testing::WriteFile(dir / "short.mox", {1, 2, 3});
    r = Cli({"info", "short.mox"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not a DAVuve file!\n");
}

TEST_F(CliTest, MultiFileSetsListAndExtract) {
    std::filesystem::create_directories(dir / "set/a/b");
    testing::WriteFile(dir / "set/a/x.txt", {1, 2, 3});
    testing::WriteFile(dir / "set/a/b/y.txt", {4, 5});
    testing::WriteFile(dir / "set/z.txt", {6});
    std::filesystem::create_directories(dir / "out");
    ProcessResult r = Cli({"encode", "--method", "aes", "--multi", "bundle.v2", "--root", "set", "--dest", "out",
                           "--in-memory", "set/a", "set/z.txt"},
                          password);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "out/bundle.mox"));

    r = Cli({"decode", "--dest", "out", "out/bundle.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  a/\n    b/\n      y.txt (2 bytes)\n    x.txt (3 bytes)\n  z.txt (1 bytes)\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "out/bundle.$$rm")) << "the decoded archive is removed";

    std::filesystem::create_directories(dir / "ex");
    testing::WriteFile(dir / "ex/z.txt", {9});
    r = Cli({"decode", "--extract-all", "--no", "--dest", "ex", "out/bundle.mox"}, password);
    EXPECT_EQ(r.status, 1) << "a refused replacement leaves the set incomplete";
    EXPECT_NE(r.out.find("ex/z.txt: exists; kept the existing file"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "ex/a/x.txt"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(testing::ReadFile(dir / "ex/a/b/y.txt"), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(testing::ReadFile(dir / "ex/z.txt"), std::vector<uint8_t>{9}) << "--no keeps an existing file";
    r = Cli({"decode", "--extract-all", "--yes", "--dest", "ex", "out/bundle.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "ex/z.txt"), std::vector<uint8_t>{6});
}

// A file the packer leaves out of a set is missing from the container: the run counts it as an error.
TEST_F(CliTest, FileLeftOutOfASetIsAnError) {
    std::filesystem::create_directories(dir / "set");
    testing::WriteFile(dir / "set/a.txt", {1});
    testing::WriteFile(dir / "set/back\\slash.txt", {2});
    const ProcessResult r =
        Cli({"encode", "--method", "aes", "--multi", "s.v2", "--root", "set", "set/a.txt", "set/back\\slash.txt"},
            password);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Can't pack back\\slash.txt: its name can't be stored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nEncrypting completed with 1 errors.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(FileExists(dir / "s.mox")) << "the files that could be packed are kept";
}

// Every run that writes says where its output went, from the root, whatever folder it was given
// relative to: the container written, the file restored, the folder a set was extracted into. A run
// that writes nothing says nothing of the kind.
TEST_F(CliTest, EachRunSaysWhereItsOutputWent) {
    testing::WriteFile(dir / "a.bin", {1, 2, 3});
    std::filesystem::create_directories(dir / "set/sub");
    testing::WriteFile(dir / "set/sub/x.txt", {4});
    testing::WriteFile(dir / "set/y.txt", {5});
    for (const char* folder : {"enc", "dec", "mem", "packed", "unpacked", "ex"}) {
        std::filesystem::create_directories(dir / folder);
    }
    struct Case {
        const char* title;
        std::vector<std::string> args;
        std::string line; // empty: no such line at all
        bool rightAfterCompletion;
        std::vector<std::string> env;
    };
    const std::vector<std::string> wrongPassword{"TARNWICK_PASSWORD=not the one"};
    const Case cases[] = {
        {"encode",
         {"encode", "--method", "aes", "--dest", "enc", "a.bin"},
         "Written to " + dir / "enc/a.mox",
         true,
         password},
        {"decode", {"decode", "--dest", "./dec/", "enc/a.mox"}, "Restored to " + dir / "dec/a.bin", true, password},
        {"decode in memory",
         {"decode", "--in-memory", "--dest", "dec/../mem", "enc/a.mox"},
         "Restored to " + dir / "mem/a.bin",
         false,
         password},
        {"packed encode",
         {"encode", "--method", "aes", "--pack", "--dest", "packed", "a.bin"},
         "Written to " + dir / "packed/a.mox",
         true,
         password},
        {"packed decode",
         {"decode", "--dest", "unpacked", "packed/a.mox"},
         "Restored to " + dir / "unpacked/a.bin",
         false,
         password},
        {"set encode",
         {"encode", "--method", "aes", "--multi", "bundle", "--root", "set", "--dest", "enc", "set/sub", "set/y.txt"},
         "Written to " + dir / "enc/bundle.mox",
         true,
         password},
        {"set extracted",
         {"decode", "--extract-all", "--dest", "ex", "enc/bundle.mox"},
         "Extracted to " + dir / "ex",
         false,
         password},
        {"set listed only", {"decode", "--dest", "ex", "enc/bundle.mox"}, "", false, password},
        {"wrong password", {"decode", "--dest", "dec", "--yes", "enc/a.mox"}, "", false, wrongPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const ProcessResult r = Cli(c.args, c.env);
        EXPECT_EQ(r.status, c.line.empty() && c.env == wrongPassword ? 1 : 0) << r.out << r.err;
        std::vector<std::string> placeLines;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Written to ") || line.starts_with("Restored to ") ||
                line.starts_with("Extracted to ")) {
                placeLines.push_back(line);
            }
        }
        EXPECT_EQ(placeLines, c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line}) << r.out;
        if (c.rightAfterCompletion) {
            EXPECT_NE(r.out.find("completed with 0 errors.\n" + c.line + "\n"), std::string::npos) << r.out;
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(std::filesystem::exists(c.line.substr(c.line.find(" to ") + 4))) << c.line;
        }
    }
    EXPECT_EQ(testing::ReadFile(dir / "ex/sub/x.txt"), std::vector<uint8_t>{4});
}

// A packed file replacing its container keeps its source even with --delete-after, and says so.
TEST_F(CliTest, APackedReplacementSaysWhyTheSourceIsKept) {
    testing::WriteFile(dir / "p.bin", {1, 2, 3});
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--pack", "p.bin"}, password).status, 0);
    const ProcessResult r = Cli({"encode", "--method", "aes", "--pack", "--delete-after", "--yes", "p.bin"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "p.bin"));
    EXPECT_NE(r.out.find("The source p.bin"
                         " is kept: delete after is off for a packed file that replaces an existing container.\n"),
              std::string::npos)
        << r.out;
}

// A folder named without --multi is told apart from a name that is not there.
TEST_F(CliTest, AFolderWithoutMultiIsNamedAsAFolder) {
    std::filesystem::create_directories(dir / "docs");
    ProcessResult r = Cli({"encode", "--method", "aes", "docs"}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "docs is a folder (use --multi)\n");
    r = Cli({"encode", "--method", "aes", "gone"}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gone: no such file\n");
}

// Only the line ends the program writes itself are raw control characters in its output.
void ExpectOnlyLineEndsRaw(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F))
            << "raw byte " << static_cast<int>(byte) << " in: " << text;
    }
}

// A name can neither forge a line of the log nor send terminal escapes: its control characters are
// shown escaped on standard output and on standard error, in the log, in questions and in warnings.
TEST_F(CliTest, ControlCharactersInNamesAreShownEscaped) {
    const std::string name = "a\nEncrypting completed with 0 errors.\x1b[2J.txt";
    const std::string shown = "a\\x0AEncrypting completed with 0 errors.\\x1B[2J";
    testing::WriteFile(dir / name, {1, 2, 3});
    ProcessResult r = Cli({"encode", "--method", "aes", name}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Encrypting " + shown +
                         ".txt\nEncrypting with AES method\nEncrypting completed with 0 errors.\n"
                         "Written to " +
                         dir / shown + ".mox\nCompleted for 0 s.\n");
    ExpectOnlyLineEndsRaw(r.err);

    // The container is there already: the question names it, on standard error.
    r = Cli({"encode", "--method", "aes", name}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File " + (dir / "") + shown + ".mox already exists"), std::string::npos) << r.err;
    ExpectOnlyLineEndsRaw(r.out);
    ExpectOnlyLineEndsRaw(r.err);

    ASSERT_TRUE(RemoveFile(dir / name));
    r = Cli({"decode", "a\nEncrypting completed with 0 errors.\x1b[2J.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / name), (std::vector<uint8_t>{1, 2, 3}));
    ExpectOnlyLineEndsRaw(r.out);
    ExpectOnlyLineEndsRaw(r.err);
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nEncrypting completed"), std::string::npos) << r.out;

    r = Cli({"decode", "missing\x1b[2J.mox"}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing\\x1B[2J.mox: no such file\n");
}

// Every level is the packer's to test; here one level other than the default shows that --level
// reaches it.
TEST_F(CliTest, PackLevelReachesThePacker) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "compressible line " + std::to_string(i % 10) + " of " + std::to_string(i % 7) + "\n";
    }
    testing::WriteFile(dir / "t.txt", {text.begin(), text.end()});
    std::filesystem::create_directories(dir / "out");
    ProcessResult r = Cli({"encode", "--method", "1st", "--pack", "--dest", "out", "t.txt"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    const int64_t bestSize = FileSize(dir / "out/t.mox");
    EXPECT_LT(bestSize, static_cast<int64_t>(text.size()) / 4);
    r = Cli({"encode", "--method", "1st", "--pack", "--level", "min", "--yes", "--dest", "out", "t.txt"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(FileSize(dir / "out/t.mox"), bestSize);
    r = Cli({"decode", "--dest", "out", "out/t.mox"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "out/t.txt"), testing::ReadFile(dir / "t.txt"));
}

// Ctrl-C cancels like "Cancel operation": status 1 and no container left.
TEST_F(CliTest, InterruptCancelsTheRun) {
    testing::WriteFile(dir / "big.bin", testing::RandomBytes(24 << 20, 9));
    const std::string outPath = dir / "err.txt";
    const pid_t pid = testing::StartProcess(TARNWICK_CLI, {"encode", "--method", "vtr", "--times", "10", "big.bin"},
                                            dir.Folder(), password, outPath);
    ASSERT_NE(pid, 0);
    // Interrupt once the container is being written.
    bool writing = false;
    for (int i = 0; i < 6000 && !writing; ++i) {
        writing = testing::WritingOutputIn(pid, dir.Folder());
        if (!writing) {
            ::usleep(5000);
        }
    }
    ASSERT_TRUE(writing);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testing::Slurp(outPath), "Warning: Operation canceled!\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bin", "err.txt"}));
}

// The log lines of an encode command, split into the runs they belong to: each run's lines must come
// together, starting with its "Encrypting NAME", then middle, the container it wrote in folder, and
// its "Completed for" line.
std::vector<std::string> RunsInOrder(const std::string& out, const std::vector<std::string>& middle,
                                     const std::string& folder) {
    std::istringstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::vector<std::string> names;
    const std::size_t runLines = middle.size() + 3;
    for (std::size_t at = 0; at < lines.size(); at += runLines) {
        EXPECT_EQ(lines[at].rfind("Encrypting ", 0), 0u) << out;
        const std::string name = lines[at].substr(std::string("Encrypting ").size());
        names.push_back(name);
        for (std::size_t i = 0; i < middle.size(); ++i) {
            EXPECT_EQ(at + 1 + i < lines.size() ? lines[at + 1 + i] : "", middle[i]) << out;
        }
        const std::size_t place = at + 1 + middle.size();
        EXPECT_EQ(place < lines.size() ? lines[place] : "",
                  "Written to " + folder + name.substr(0, name.rfind('.')) + ".mox")
            << out;
        EXPECT_EQ(at + runLines - 1 < lines.size() ? lines[at + runLines - 1].rfind("Completed for ", 0) : 1, 0u)
            << out;
    }
    return names;
}

// --jobs 2: the files are encoded two at a time, each run's lines printed whole although the runs
// overlap; a file whose run is refused fails the command (status 1) while the others are done.
TEST_F(CliTest, JobsEncodeFilesAtOnceWithTheirLinesWhole) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(16 << 20, 20));
    testing::WriteFile(dir / "b.bin", testing::RandomBytes((16 << 20) + 1000, 21));
    testing::WriteFile(dir / "c.bin", testing::RandomBytes(1000, 22));
    // An existing container that --no keeps: that file's run fails.
    testing::WriteFile(dir / "c.mox", {1, 2, 3});
    ProcessResult r =
        Cli({"encode", "--method", "vtr", "--times", "10", "--jobs", "2", "--no", "a.bin", "b.bin", "c.bin"}, password);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names =
        RunsInOrder(r.out,
                    {"Encrypting with VTR+ method", "Using VTRtimes=10", "Using write-back technology.",
                     "Encrypting completed with 0 errors."},
                    dir.Folder());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(testing::ReadFile(dir / "c.mox"), (std::vector<uint8_t>{1, 2, 3}));

    std::filesystem::create_directories(dir / "out");
    r = Cli({"decode", "--times", "10", "--dest", "out", "a.mox", "b.mox"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string name : {"a.bin", "b.bin"}) {
        EXPECT_EQ(testing::ReadFile(dir / ("out/" + name)), testing::ReadFile(dir / name)) << name;
    }
}

// A SIGTERM to the command while its runs are under way reaches every run: each cancels, the command
// exits 1 and no container is left.
TEST_F(CliTest, JobsStopTogether) {
    for (const std::string name : {"a.bin", "b.bin", "c.bin"}) {
        // Large enough that two runs write at once for a good while even on a busy machine.
        testing::WriteFile(dir / name, testing::PatternBytes(64 << 20, 3));
    }
    const std::string errPath = dir / "err.txt";
    const pid_t pid = testing::StartProcess(
        TARNWICK_CLI, {"encode", "--method", "vtr", "--times", "10", "--jobs", "2", "--yes", "a.bin", "b.bin", "c.bin"},
        dir.Folder(), password, errPath);
    ASSERT_NE(pid, 0);
    // Stop once two runs write their containers; which files those two read is taken from their open
    // descriptors at that moment (on a busy machine the first run may end before the second writes,
    // and the third file's run takes its place).
    const std::string folder = std::filesystem::canonical(dir.Folder()).string() + "/";
    auto sourcesBeingWritten = [&] {
        std::set<std::string> sources;
        std::istringstream children(
            testing::Slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        for (pid_t child = 0; children >> child;) {
            if (!testing::WritingOutputIn(child, dir.Folder())) {
                continue;
            }
            for (const std::string name : {"a.bin", "b.bin", "c.bin"}) {
                if (testing::HoldsOpen(child, folder + name)) {
                    sources.insert(name);
                }
            }
        }
        return sources;
    };
    std::set<std::string> stopped;
    for (int i = 0; i < 6000 && stopped.size() < 2; ++i) {
        stopped = sourcesBeingWritten();
        if (stopped.size() < 2) {
            ::usleep(5000);
        }
    }
    // Should that never come, what the command said so far tells why.
    ASSERT_EQ(stopped.size(), 2u) << "the command's errors: " << testing::Slurp(errPath)
                                  << (::kill(pid, 0) == 0 ? "(still running)" : "(gone)");
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testing::Slurp(errPath), "Warning: Operation canceled!\nWarning: Operation canceled!\n");
    // Both runs under way stopped without a container. The third file's run had started only if one of
    // the first two had ended before the interrupt, and then that one's container is there; otherwise
    // the third never started.
    std::set<std::string> expected{"a.bin", "b.bin", "c.bin", "err.txt"};
    if (stopped.count("c.bin") == 1) {
        expected.insert(stopped.count("a.bin") == 1 ? "b.mox" : "a.mox");
    }
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
}

// Ctrl-C while a set's entries are written: status 1, the warning, and no entry half written under
// its name (the one being written is dropped).
TEST_F(CliTest, InterruptDuringExtractionLeavesNoPartialEntry) {
    std::filesystem::create_directories(dir / "set");
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "ex");
    const auto first = testing::PatternBytes(16 << 20, 1);
    const auto second = testing::PatternBytes(16 << 20, 2);
    testing::WriteFile(dir / "set/a.bin", first);
    testing::WriteFile(dir / "set/b.bin", second);
    const ProcessResult made = Cli(
        {"encode", "--method", "aes", "--multi", "bundle", "--root", "set", "--dest", "out", "set/a.bin", "set/b.bin"},
        password);
    ASSERT_EQ(made.status, 0) << made.err;

    // Through memory, so that the only outputs in the extraction folder are the set's entries.
    const pid_t pid = testing::StartProcess(
        TARNWICK_CLI, {"decode", "--in-memory", "--extract-all", "--dest", "ex", "out/bundle.mox"}, dir.Folder(),
        password, dir / "err.txt");
    ASSERT_NE(pid, 0);
    const std::string ex = std::filesystem::canonical(dir / "ex").string();
    bool extracting = false;
    for (int i = 0; i < 6000 && !extracting; ++i) {
        extracting = testing::WorkingDirectoryOf(pid) == ex && testing::WritingOutputIn(pid, ex + "/");
        if (!extracting) {
            ::usleep(1000);
        }
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(extracting) << "the run never wrote an entry";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(testing::Slurp(dir / "err.txt").find("Warning: Operation canceled!\n"), std::string::npos)
        << testing::Slurp(dir / "err.txt");
    EXPECT_LT(std::distance(std::filesystem::directory_iterator(dir / "ex"), {}), 2)
        << "the interrupted entry is not in place";
    if (FileExists(dir / "ex/a.bin")) {
        EXPECT_TRUE(testing::ReadFile(dir / "ex/a.bin") == first) << "a half-written entry";
    }
    if (FileExists(dir / "ex/b.bin")) {
        EXPECT_TRUE(testing::ReadFile(dir / "ex/b.bin") == second) << "a half-written entry";
    }
}

// A container or source without read permission (as root, the run is made by the user nobody)
// fails with "File open error!" and status 1.
TEST_F(CliTest, UnreadableFilesFailTheRun) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(3000, 2));
    ASSERT_EQ(Cli({"encode", "--method", "aes", "a.bin"}, password).status, 0);
    std::filesystem::create_directories(dir / "out");
    // Anyone could write the outputs here: only the unreadable inputs stop the runs.
    ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "a.mox").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "a.bin").c_str(), 0), 0);
    const bool root = ::geteuid() == 0;
    const std::vector<std::vector<std::string>> runs{
        {"decode", "--dest", "out", "a.mox"},
        {"encode", "--method", "aes", "--dest", "out", "a.bin"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> command;
        if (root) {
            command = {"--reuid=65534", "--regid=65534", "--clear-groups", TARNWICK_CLI};
        }
        command.insert(command.end(), args.begin(), args.end());
        const ProcessResult r =
            testing::RunProcess(root ? "/usr/bin/setpriv" : TARNWICK_CLI, command, dir.Folder(), password);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Warning: File open error!\n");
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bin", "a.mox", "out"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Any library with the seven exports under the plug-in's file name takes Kandor's place, and a
// container made by one plug-in fails the check under another.
TEST_F(CliTest, PluginIsReplaceableAndContainersDoNotCross) {
    const auto plain = testing::RandomBytes(20000, 4);
    testing::WriteFile(dir / "p.bin", plain);
    const std::string alt = "LD_LIBRARY_PATH=" TARNWICK_ALT_PLUGIN_DIR;

    ProcessResult r = Cli({"--version"});
    EXPECT_NE(r.out.find("Plug-in \"Simple replacement\" v1.0"), std::string::npos) << r.out;
    r = Cli({"--version"}, {alt});
    EXPECT_EQ(r.out.find("Simple replacement"), std::string::npos) << r.out;

    ASSERT_EQ(Cli({"encode", "--method", "plugin", "p.bin"}, password).status, 0);
    testing::WriteFile(dir / "p.bin", {});
    r = Cli({"decode", "--yes", "p.mox"}, {password[0], alt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Warning: Wrong password or file damaged!\n");
    EXPECT_EQ(FileSize(dir / "p.bin"), 0);

    // The foreign plug-in's own containers round trip through it.
    testing::WriteFile(dir / "q.bin", plain);
    ASSERT_EQ(Cli({"encode", "--method", "plugin", "q.bin"}, {password[0], alt}).status, 0);
    ASSERT_TRUE(RemoveFile(dir / "q.bin"));
    r = Cli({"decode", "q.mox"}, {password[0], alt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "q.bin"), plain);
}

// A FIFO or a device as source or container is refused at once, never waited on or read forever.
TEST_F(CliTest, NonRegularFilesAreRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> runs{
        {"encode", "--method", "aes", "pipe"},
        {"encode", "--method", "aes", "--pack", "pipe"},
        {"encode", "--method", "aes", "/dev/zero"},
        {"decode", "pipe"},
        {"decode", "/dev/zero"},
        {"info", "pipe"},
        {"info", "/dev/zero"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> timed{"20", TARNWICK_CLI};
        timed.insert(timed.end(), args.begin(), args.end());
        const ProcessResult r = testing::RunProcess("/usr/bin/timeout", timed, dir.Folder(), password);
        EXPECT_EQ(r.status, 1) << "124 means it blocked";
        EXPECT_NE(r.err.find("Warning: File open error!"), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe"});
}

// An archive whose entry bears the archive's own name restores that entry (the decoded archive
// has no name that could be overwritten).
TEST_F(CliTest, AnArchiveEntryNamedLikeTheArchiveArrives) {
    std::filesystem::create_directories(dir / "swap");
    std::filesystem::create_directories(dir / "out");
    const auto data = testing::RandomBytes(30000, 4);
    testing::WriteFile(dir / "c.$$rp", data);
    ProcessResult r =
        Cli({"encode", "--method", "aes", "--pack", "--swap", "swap", "--dest", "out", "c.$$rp"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli({"decode", "--dest", "out", "out/c.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testing::ReadFile(dir / "out/c.$$rp") == data);

    std::filesystem::create_directories(dir / "set");
    std::filesystem::create_directories(dir / "ex");
    testing::WriteFile(dir / "set/c.$$rm", data);
    std::filesystem::create_directories(dir / "out2");
    r = Cli({"encode", "--method", "aes", "--multi", "c", "--root", "set", "--dest", "out2", "set/c.$$rm"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli({"decode", "--extract-all", "--dest", "ex", "out2/c.mox"}, password);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(testing::ReadFile(dir / "ex/c.$$rm") == data);
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "swap") == std::filesystem::directory_iterator(), true);
}

// A run killed outright (no chance to clean up) leaves nothing behind: its outputs never had a name,
// and neither has the unencrypted pack file of a packed run.
TEST_F(CliTest, AKilledRunLeavesNothing) {
    testing::WriteFile(dir / "big.bin", testing::RandomBytes(24 << 20, 9));
    std::filesystem::create_directories(dir / "out");
    const ProcessResult made = Cli({"encode", "--method", "aes", "--pack", "--dest", "out", "big.bin"}, password);
    ASSERT_EQ(made.status, 0) << made.err;
    std::filesystem::create_directories(dir / "dec");
    std::filesystem::create_directories(dir / "pk");
    const struct {
        std::vector<std::string> args;
        // Killed once it writes a file in this folder.
        std::string folder;
        // Stopped there first, to look at the folder while the run holds its file.
        bool stopFirst;
    } runs[] = {
        {{"encode", "--method", "vtr", "--times", "10", "big.bin"}, dir.Folder(), false},
        {{"decode", "--times", "1", "--dest", "dec", "out/big.mox"}, dir.Folder(), false},
        // The pack file is the first file of a packed run: it is killed while packing.
        {{"encode", "--method", "aes", "--pack", "--level", "max", "--swap", "pk", "--dest", "pk", "big.bin"},
         dir / "pk/",
         true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args.front() + (run.stopFirst ? " packed" : ""));
        const pid_t pid = testing::StartProcess(TARNWICK_CLI, run.args, dir.Folder(), password, "/dev/null");
        ASSERT_NE(pid, 0);
        bool writing = false;
        for (int i = 0; i < 6000 && !writing; ++i) {
            writing = testing::WritingOutputIn(pid, run.folder);
            if (!writing) {
                ::usleep(2000);
            }
        }
        if (writing && run.stopFirst) {
            ::kill(pid, SIGSTOP);
            EXPECT_TRUE(testing::WritingOutputIn(pid, run.folder));
            EXPECT_TRUE(std::filesystem::is_empty(run.folder)) << "the file being written has a name";
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(writing) << "the run never wrote its output";
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bin", "dec", "out", "pk"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "dec"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "pk"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 1);
}

// The CLI run under strace with every call of syscall held on entry for holdMs: a moment of the run
// made wide enough to act in (kill it, swap a folder) before the call goes ahead.
class HeldRun {
public:
    HeldRun(const std::string& cwd, const std::vector<std::string>& args, const std::string& syscall, int holdMs,
            const std::vector<std::string>& env) {
        std::vector<std::string> straceArgs{
            "-f",        "-qq",
            "-o",        "/dev/null",
            "-e",        "trace=" + syscall,
            "-e",        "inject=" + syscall + ":delay_enter=" + std::to_string(holdMs * 1000),
            TARNWICK_CLI};
        straceArgs.insert(straceArgs.end(), args.begin(), args.end());
        // The leak checker of sanitizer builds cannot work under a tracer and would fail the run.
        std::vector<std::string> tracedEnv = env;
        tracedEnv.emplace_back("LSAN_OPTIONS=detect_leaks=0");
        m_tracer = testing::StartProcess(kStrace, straceArgs, cwd, tracedEnv, "/dev/null");
        // The tracer's child that runs the CLI (strace starts children of its own to probe the system).
        const std::string children =
            "/proc/" + std::to_string(m_tracer) + "/task/" + std::to_string(m_tracer) + "/children";
        const std::string cli = std::filesystem::canonical(TARNWICK_CLI).string();
        for (int i = 0; i < 5000 && m_tracer != 0 && m_cli == 0; ++i) {
            std::ifstream in(children);
            for (pid_t child = 0; m_cli == 0 && in >> child;) {
                std::error_code ignored;
                if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored) == cli) {
                    m_cli = child;
                }
            }
            ::usleep(1000);
        }
    }
    ~HeldRun() {
        Kill();
        Wait();
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    static bool Available() { return ::access(kStrace, X_OK) == 0; }
    [[nodiscard]] pid_t Cli() const { return m_cli; }
    // Waits up to ten seconds for what to become true while the run goes on.
    static bool Await(const std::function<bool()>& what) {
        for (int i = 0; i < 10000; ++i) {
            if (what()) {
                return true;
            }
            ::usleep(1000);
        }
        return false;
    }
    // Kills the CLI outright: no chance to clean up.
    void Kill() {
        if (m_cli != 0) {
            ::kill(m_cli, SIGKILL);
        }
    }
    // The exit status of the run (strace ends as the CLI ended).
    int Wait() {
        if (m_tracer == 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(m_tracer, &status, 0);
        m_tracer = 0;
        m_cli = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    static constexpr const char* kStrace = "/usr/bin/strace";
    pid_t m_tracer = 0;
    pid_t m_cli = 0;
};

// The hidden names in folder (the names a run gives a file before its final one).
std::vector<std::string> HiddenIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' && name.ends_with(".part")) {
            names.push_back(name);
        }
    }
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process's umask for a scope; the CLI children inherit it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// Linux cannot link a file without a name over an existing one, so a replacement holds a hidden
// name for a moment. Killed right there, the run leaves a file only its owner can read, the old
// file untouched, and the next run into that folder names the leftover. A replaced file keeps its
// mode; a new one gets its mode from the umask.
TEST_F(CliTest, AReplacementKilledUnderItsHiddenNameStaysPrivate) {
    if (!HeldRun::Available()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const ScopedUmask mask(027);
    const auto plain = testing::RandomBytes(300000, 21);
    testing::WriteFile(dir / "a.bin", plain);
    testing::WriteFile(dir / "p.bin", plain);
    ASSERT_EQ(Cli({"encode", "--method", "aes", "a.bin"}, password).status, 0);
    std::filesystem::create_directories(dir / "pk");
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--pack", "p.bin"}, password).status, 0);
    EXPECT_EQ(ModeOf(dir / "a.mox"), 0640u) << "a new file: 0666 within the umask";
    testing::WriteFile(dir / "pk/p.bin", {1, 2, 3});

    const struct {
        std::vector<std::string> args;
        std::string target;
    } runs[] = {
        {{"encode", "--method", "aes", "--yes", "a.bin"}, "a.mox"},
        {{"decode", "--yes", "a.mox"}, "a.bin"},
        {{"decode", "--yes", "--dest", "pk", "p.mox"}, "pk/p.bin"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.target);
        const std::string target = dir / run.target;
        const std::string folder = std::filesystem::path(target).parent_path().string() + "/";
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        const auto before = testing::ReadFile(target);
        {
            HeldRun held(dir.Folder(), run.args, "renameat2", 2000, password);
            ASSERT_NE(held.Cli(), 0);
            ASSERT_TRUE(HeldRun::Await([&] { return !HiddenIn(folder).empty(); })) << "no hidden name seen";
            held.Kill();
            EXPECT_EQ(held.Wait(), 128 + SIGKILL);
        }
        const auto left = HiddenIn(folder);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(ModeOf(folder + left[0]), 0600u) << "readable by others under its hidden name";
        EXPECT_TRUE(testing::ReadFile(target) == before) << "the old file is untouched";

        const ProcessResult next = Cli(run.args, password);
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        const std::string note = "A file left by an interrupted run: ";
        const auto at = next.out.find(note);
        ASSERT_NE(at, std::string::npos) << next.out;
        const std::string line = next.out.substr(at, next.out.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with("/" + left[0])) << line;
        EXPECT_EQ(ModeOf(target), 0600u) << "a replaced file keeps its mode";
        ASSERT_TRUE(RemoveFile(folder + left[0]));
    }
    EXPECT_TRUE(testing::ReadFile(dir / "a.bin") == plain);
    EXPECT_TRUE(testing::ReadFile(dir / "pk/p.bin") == plain);
    std::filesystem::create_directories(dir / "fresh");
    ASSERT_EQ(Cli({"decode", "--dest", "fresh", "a.mox"}, password).status, 0);
    EXPECT_EQ(ModeOf(dir / "fresh/a.bin"), 0640u);
}

// The probe's race: while a set is extracted, a folder inside the destination is swapped for a link
// to somewhere else. The file being linked, the rest of that folder after a subfolder, and the rest
// of the set all land where they belong; nothing appears outside.
TEST_F(CliTest, ExtractionStaysInsideWhenAFolderIsSwappedForALink) {
    if (!HeldRun::Available()) {
        GTEST_SKIP() << "strace is not installed";
    }
    std::filesystem::create_directories(dir / "set/sub/deeper");
    testing::WriteFile(dir / "set/sub/deeper/d.txt", {1, 1});
    testing::WriteFile(dir / "set/sub/s.txt", {2, 2});
    testing::WriteFile(dir / "set/top.txt", {3});
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--multi", "s.v2", "--root", "set", "set/sub", "set/top.txt"}, password)
                  .status,
              0);
    std::filesystem::create_directories(dir / "ex/sub");
    // The link leads to a tree like the one being extracted: every name would resolve there.
    std::filesystem::create_directories(dir / "outside/deeper");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "ex/swap");

    // Each file takes its name after being written: that call is held, and the folder swapped
    // meanwhile. A folder's subfolders come before its files: the first file is d.txt.
    HeldRun held(dir.Folder(), {"decode", "--extract-all", "--dest", "ex", "s.mox"}, "linkat", 1000, password);
    ASSERT_NE(held.Cli(), 0);
    ASSERT_TRUE(HeldRun::Await([&] { return testing::WritingOutputIn(held.Cli(), dir / "ex/sub/deeper/"); }));
    ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "ex/sub").c_str(), AT_FDCWD, (dir / "ex/swap").c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(held.Wait(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "outside"), {}), 1) << "only deeper/";
    EXPECT_TRUE(std::filesystem::is_empty(dir / "outside/deeper"));
    EXPECT_EQ(testing::ReadFile(dir / "ex/swap/deeper/d.txt"), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(testing::ReadFile(dir / "ex/swap/s.txt"), (std::vector<uint8_t>{2, 2}));
    EXPECT_EQ(testing::ReadFile(dir / "ex/top.txt"), std::vector<uint8_t>{3});
}

// An empty swap path means the destination folder, as "$asoutput" does.
TEST_F(CliTest, AnEmptySwapPathMeansTheDestination) {
    std::filesystem::create_directories(dir / "out");
    testing::WriteFile(dir / "s.txt", {1, 2, 3});
    const ProcessResult r =
        Cli({"encode", "--method", "aes", "--pack", "--swap", "", "--dest", "out", "s.txt"}, password);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "out/s.mox"));
}

// A weak password is told once on standard error before the first file, however many files follow;
// the run itself goes on. A strong one is not.
TEST_F(CliTest, WeakPasswordWarnsOnceBeforeEncrypting) {
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(1000, 7));
    testing::WriteFile(dir / "b.bin", testing::RandomBytes(1000, 8));
    const std::string warning = "Warning: this password could be guessed in ";
    ProcessResult r = Cli({"encode", "--method", "aes", "a.bin", "b.bin"}, {"TARNWICK_PASSWORD=password1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with(warning)) << r.err;
    EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << "told once: " << r.err;
    EXPECT_NE(r.err.find(" by someone who has the container; a longer passphrase is much safer.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("guessed"), std::string::npos) << "not in the log on standard output";
    EXPECT_TRUE(FileExists(dir / "a.mox") && FileExists(dir / "b.mox"));

    r = Cli({"encode", "--method", "aes", "--yes", "a.bin"},
            {"TARNWICK_PASSWORD=correct horse battery staple under the purple umbrella 1987"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// --generate-password shows the passphrase once on standard error, never on standard output, and the
// container opens with it; it cannot be combined with a password from elsewhere.
TEST_F(CliTest, GeneratedPassphraseEncryptsAndDecodes) {
    const auto plain = testing::RandomBytes(20000, 9);
    testing::WriteFile(dir / "a.bin", plain);
    ProcessResult r = Cli({"encode", "--method", "vtr", "--generate-password", "a.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string label = "Generated password: ";
    ASSERT_TRUE(r.err.starts_with(label)) << r.err;
    const std::string passphrase = r.err.substr(label.size(), r.err.find('\n') - label.size());
    EXPECT_GE(passphrase.size(), 20u);
    EXPECT_EQ(r.out.find(passphrase), std::string::npos);
    EXPECT_EQ(r.err.find("Warning: this password"), std::string::npos);

    ASSERT_TRUE(RemoveFile(dir / "a.bin"));
    testing::WriteFile(dir / "pass.txt", std::vector<uint8_t>(passphrase.begin(), passphrase.end()));
    r = Cli({"decode", "--password-file", "pass.txt", "a.mox"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "a.bin"), plain);

    r = Cli({"encode", "--generate-password", "--password-file", "pass.txt", "a.bin"});
    EXPECT_EQ(r.status, 2);
    r = Cli({"encode", "--generate-password", "--yes", "a.bin"}, password);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "--generate-password makes the password itself: unset TARNWICK_PASSWORD.\n");
}

// Runs the command line program with args in folder, in a child that acts as nobody with a process
// limit of 0, so that no thread can start there; its status, 10 to 12 when the child could not be made
// so, 127 when the program could not be started.
ProcessResult CliWithoutThreads(const std::string& folder, const std::vector<std::string>& args,
                                const std::string& password) {
    const std::string outPath = folder + ".stdout.txt";
    const std::string errPath = folder + ".stderr.txt";
    std::vector<std::string> argStore{TARNWICK_CLI};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv = testing::NullTerminated(argStore);
    // In the sanitizer tree the leak checker stops the program at its exit with a thread of its own,
    // which a process that cannot start threads cannot give it: it would fail a run that did its work.
    std::vector<std::string> envStore{"TARNWICK_PASSWORD=" + password, "PATH=/usr/bin:/bin",
                                      "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<char*> envp = testing::NullTerminated(envStore);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(10);
        }
        if (const int failed = testing::TakeAwayThreads(); failed != 0) {
            ::_exit(failed);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ProcessResult result;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = testing::Slurp(outPath);
    result.err = testing::Slurp(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

// Where no thread can start, every run does its work on the thread it has: the output writer, the
// packer's workers, the chunk loop and the engine's helpers all give way to the calling thread, and no
// command aborts; nor can a process start, so --jobs runs its files one after another itself. Every form
// runs over files large enough to start each of them.
TEST_F(CliTest, EveryCommandFormRunsWhereNoThreadCanStart) {
    std::filesystem::permissions(dir.Folder(), std::filesystem::perms::all);
    const auto big = testing::RandomBytes(12 << 20, 21);
    const auto text = testing::PatternBytes(9 << 20, 22);
    testing::WriteFile(dir / "big.bin", big);
    std::filesystem::create_directories(dir / "tree/sub");
    testing::WriteFile(dir / "tree/text.txt", text);
    testing::WriteFile(dir / "tree/sub/big.bin", big);
    for (int i = 0; i < 300; ++i) {
        testing::WriteFile(dir / ("tree/sub/f" + std::to_string(i)), testing::RandomBytes(2000, i));
    }
    for (const char* folder :
         {"plain", "vtr", "jobs", "packed", "set", "out-plain", "out-vtr", "out-packed", "out-set"}) {
        std::filesystem::create_directories(dir / folder);
        std::filesystem::permissions(dir / folder, std::filesystem::perms::all);
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {
        {"encode", {"encode", "--method", "aes", "--dest", "plain", "big.bin"}},
        {"encode with VTR+", {"encode", "--dest", "vtr", "big.bin"}},
        {"encode --jobs",
         {"encode", "--method", "aes", "--jobs", "2", "--yes", "--dest", "jobs", "big.bin", "tree/sub/big.bin"}},
        {"encode --pack", {"encode", "--method", "aes", "--pack", "--dest", "packed", "big.bin"}},
        {"encode --multi", {"encode", "--method", "aes", "--multi", "set", "--root", ".", "--dest", "set", "tree"}},
        {"decode", {"decode", "--dest", "out-plain", "plain/big.mox"}},
        {"decode with VTR+", {"decode", "--dest", "out-vtr", "vtr/big.mox"}},
        {"decode of a packed file", {"decode", "--dest", "out-packed", "packed/big.mox"}},
        {"decode --extract-all", {"decode", "--extract-all", "--dest", "out-set", "set/set.mox"}},
        {"test", {"test", "plain/big.mox", "jobs/big.mox", "packed/big.mox", "set/set.mox"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const ProcessResult r = CliWithoutThreads(dir.Folder(), run.args, "swordfish");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_EQ(testing::ReadFile(dir / "out-plain/big.bin"), big);
    EXPECT_EQ(testing::ReadFile(dir / "out-vtr/big.bin"), big);
    EXPECT_EQ(testing::ReadFile(dir / "out-packed/big.bin"), big);
    EXPECT_EQ(testing::ReadFile(dir / "out-set/tree/text.txt"), text);
    EXPECT_EQ(testing::ReadFile(dir / "out-set/tree/sub/big.bin"), big);
    EXPECT_EQ(testing::ReadFile(dir / "out-set/tree/sub/f299"), testing::RandomBytes(2000, 299));
}

// Every entry of a set that is not extracted fails the run with the count of those that failed: an
// unsafe name (skipped, never listed), and a deflated entry whose data end before its declared size,
// refused as a stored one is; the others arrive. The archive is Python's, the names as given.
TEST_F(CliTest, EveryEntryOfASetNotExtractedFailsTheRun) {
    const std::string script = R"(
import struct, sys, zipfile
text = b'a line of text that deflates well\n' * 2000
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ['good.txt', '../up.txt', '/abs.txt', 'a/../b.txt', 'a/./b.txt', 'e//f.txt', 'short.txt']:
        z.writestr(zipfile.ZipInfo(name), text, zipfile.ZIP_DEFLATED)
raw = bytearray(open(sys.argv[1], 'rb').read())
for signature, at in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
    start = 0
    while (start := raw.find(signature, start)) >= 0:
        name_at = start + (30 if signature == b'PK\x03\x04' else 46)
        if raw[name_at:name_at + 9] == b'short.txt':
            struct.pack_into('<I', raw, start + at, len(text) + 1)
        start += 4
open(sys.argv[1], 'wb').write(raw)
)";
    const ProcessResult made = testing::RunProcess("/usr/bin/python3", {"-c", script, dir / "evil.$$rm"}, dir.Folder());
    ASSERT_EQ(made.status, 0) << made.err;
    ProcessResult r = Cli({"encode", "--method", "aes", "evil.$$rm"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::create_directories(dir / "ex");
    r = Cli({"decode", "--extract-all", "--dest", "ex", "evil.mox"}, password);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(" (6 failed or refused).\n"), std::string::npos) << r.err;
    for (const char* line : {"Skipped unsafe archive entry: ../up.txt\n", "Skipped unsafe archive entry: /abs.txt\n",
                             "Skipped unsafe archive entry: a/../b.txt\n", "Skipped unsafe archive entry: a/./b.txt\n",
                             "Skipped unsafe archive entry: e//f.txt\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    EXPECT_NE(r.out.find("short.txt: the data end before the declared size of 68001 bytes"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "ex/good.txt").size(), 68000U);
    EXPECT_FALSE(std::filesystem::exists(dir / "ex/short.txt"));
}

// Extraction never puts a file in place of anything but a regular file, even with --yes: a folder (with
// what it holds), a link and a FIFO at the name of a file entry stay as they were, the entry is not
// extracted and the run fails, for a packed file as for a set.
TEST_F(CliTest, ExtractionNeverReplacesAFolderOrALinkByAFile) {
    std::filesystem::create_directories(dir / "src");
    testing::WriteFile(dir / "src/data.txt", testing::RandomBytes(5000, 7));
    testing::WriteFile(dir / "target.txt", {1, 2, 3});
    ProcessResult r = Cli({"encode", "--method", "aes", "--pack", "src/data.txt"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli({"encode", "--method", "aes", "--multi", "set", "--root", "src", "src/data.txt"}, password);
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        const char* kind;
        std::function<void(const std::string&)> make;
        std::filesystem::file_type type;
        const char* words;
    } rows[] = {
        {"folder",
         [](const std::string& at) {
             std::filesystem::create_directories(at);
             testing::WriteFile(at + "/inner.txt", {4, 5});
         },
         std::filesystem::file_type::directory, " is a folder; the file of that name was not extracted."},
        {"link", [&](const std::string& at) { std::filesystem::create_symlink(dir / "target.txt", at); },
         std::filesystem::file_type::symlink, " is a symbolic link; the file of that name was not extracted."},
        {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo, " is not a regular file; the file of that name was not extracted."},
    };
    for (const auto& row : rows) {
        for (const bool set : {false, true}) {
            SCOPED_TRACE(std::string(row.kind) + (set ? ", set" : ", packed file"));
            const std::string dest = std::string(row.kind) + (set ? "-set" : "-packed");
            std::filesystem::create_directories(dir / dest);
            row.make(dir / (dest + "/data.txt"));
            r = set ? Cli({"decode", "--extract-all", "--yes", "--dest", dest, "set.mox"}, password)
                    : Cli({"decode", "--yes", "--dest", dest, "data.mox"}, password);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE((r.out + r.err).find("data.txt" + std::string(row.words)), std::string::npos) << r.out << r.err;
            EXPECT_EQ(std::filesystem::symlink_status(dir / (dest + "/data.txt")).type(), row.type);
            // Nothing moved aside under a hidden name, nothing left half-written.
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(dir / dest)) {
                names.push_back(entry.path().filename().string());
            }
            EXPECT_EQ(names, std::vector<std::string>{"data.txt"});
        }
    }
    EXPECT_EQ(testing::ReadFile(dir / "folder-packed/data.txt/inner.txt"), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(testing::ReadFile(dir / "folder-set/data.txt/inner.txt"), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(testing::ReadFile(dir / "target.txt"), (std::vector<uint8_t>{1, 2, 3}));
}

// Where the program's own words leave the user guessing, a line names the file (escaped, as every name
// is) and why: a password file that cannot be read, a FIFO given as a source, a container or to info,
// and a container of a method code the program does not know.
TEST_F(CliTest, FailuresNameTheFileAndTheReason) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.mox").c_str(), 0600), 0);
    testing::WriteFile(dir / "a.bin", {1, 2, 3});
    testing::WriteFile(dir / "unknown.mox", {'a', 'b', 'c', 'd', 0x34, 0x12, 0x33, 1, 0, 0, 0, 0});
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } rows[] = {
        {{"encode", "--password-file", "no\x1b[31m\x07\rfile", "a.bin"},
         1,
         "",
         "Cannot read the password file no\\x1B[31m\\x07\\x0Dfile: No such file or directory\n"},
        {{"encode", "fifo"}, 1, "Can't open fifo: not a regular file\n", "Warning: File open error!\n"},
        {{"decode", "fifo.mox"}, 1, "Can't open fifo.mox: not a regular file\n", "Warning: File open error!\n"},
        {{"info", "fifo"}, 1, "", "Warning: File open error!\nCan't open fifo: not a regular file\n"},
        {{"decode", "unknown.mox"},
         1,
         "Unsupported code in file!\nunknown.mox: method code 4660 in a container of version 1.5a is not one this "
         "program reads\n",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args.back());
        const ProcessResult r = Cli(row.args, password);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

// The runs of --jobs end with the command: killed outright, it cannot hand its end on to them, and they
// stop on their own (cancelled, as by a SIGTERM) instead of finishing containers nobody waits for.
TEST_F(CliTest, JobsEndWhenTheCommandIsKilled) {
    for (const std::string name : {"a.bin", "b.bin"}) {
        testing::WriteFile(dir / name, testing::PatternBytes(64 << 20, 4));
    }
    const std::string errPath = dir / "err.txt";
    const pid_t pid = testing::StartProcess(
        TARNWICK_CLI, {"encode", "--method", "vtr", "--times", "10", "--jobs", "2", "--yes", "a.bin", "b.bin"},
        dir.Folder(), password, errPath);
    ASSERT_NE(pid, 0);
    std::vector<pid_t> writing;
    for (int i = 0; i < 6000 && writing.size() < 2; ++i) {
        writing.clear();
        std::istringstream children(
            testing::Slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        for (pid_t child = 0; children >> child;) {
            if (testing::WritingOutputIn(child, dir.Folder())) {
                writing.push_back(child);
            }
        }
        if (writing.size() < 2) {
            ::usleep(5000);
        }
    }
    ASSERT_EQ(writing.size(), 2u) << testing::Slurp(errPath);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    // Gone, or a zombie nobody reaps: either way no longer running.
    const auto running = [](pid_t child) {
        const std::string stat = testing::Slurp("/proc/" + std::to_string(child) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    for (int i = 0; i < 60000 && (running(writing[0]) || running(writing[1])); ++i) {
        ::usleep(5000);
    }
    EXPECT_FALSE(running(writing[0]));
    EXPECT_FALSE(running(writing[1]));
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
              (std::set<std::string>{"a.bin", "b.bin", "err.txt"}))
        << "no container was finished";
}

} // namespace
} // namespace tarnwick
