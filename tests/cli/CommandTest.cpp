// The command line as a shell user meets it: a typed password confirmed at the terminal, the
// "test" command that checks containers without writing anything, several files per call, the
// progress bar on a terminal, and the help texts.

#include "base/Files.h"
#include "tests/fixturegen/LegacyWriter.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::ProcessResult;
using testing::TempDir;

const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/";
constexpr const char* kPassword = "TARNWICK_PASSWORD=swordfish under a purple umbrella";

// The environment of the tests' process without a password, plus extra entries.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("TARNWICK_PASSWORD=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Reads what is available on fd within timeoutMs; false at the end (EOF or EIO of a closed terminal).
bool ReadSome(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

struct TerminalStep {
    std::string expect; // wait until the output so far holds this text
    std::string send;   // then type this
};

struct TerminalResult {
    int status = -1;
    std::string transcript;
};

// Runs the CLI on a pseudo-terminal that is its controlling terminal, answering the steps in order.
TerminalResult RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                             const std::vector<TerminalStep>& steps, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argStore{TARNWICK_CLI};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = ChildEnvironment(env);
    auto argv = testing::NullTerminated(argStore);
    auto envp = testing::NullTerminated(envStore);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (::chdir(cwd.c_str()) == 0) {
            ::execve(argv[0], argv.data(), envp.data());
        }
        ::_exit(127);
    }
    TerminalResult result;
    if (pid < 0) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t searchFrom = 0;
    bool open = true;
    for (const TerminalStep& step : steps) {
        while (open && result.transcript.find(step.expect, searchFrom) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            open = ReadSome(master, result.transcript, 100);
        }
        const std::size_t at = result.transcript.find(step.expect, searchFrom);
        if (at == std::string::npos) {
            break;
        }
        searchFrom = at + step.expect.size();
        (void)!::write(master, step.send.data(), step.send.size());
    }
    while (open && std::chrono::steady_clock::now() < deadline) {
        open = ReadSome(master, result.transcript, 100);
    }
    if (open) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// What a terminal shows after the transcript: carriage returns move to the line's start, later
// characters overwrite earlier ones; trailing blanks are not visible.
std::vector<std::string> VisibleLines(const std::string& transcript) {
    std::vector<std::string> lines{""};
    std::size_t column = 0;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        const char c = transcript[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\033' && transcript.compare(i, 3, "\033[K") == 0) {
            lines.back().resize(std::min(lines.back().size(), column));
            i += 2;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) {
                line.resize(column + 1, ' ');
            }
            line[column++] = c;
        }
    }
    for (auto& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Every file and folder below root, as relative paths with their sizes.
std::map<std::string, std::uintmax_t> Listing(const std::string& root) {
    std::map<std::string, std::uintmax_t> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        entries[std::filesystem::relative(e.path(), root).string()] = e.is_regular_file() ? e.file_size() : 0;
    }
    return entries;
}

struct ConfinedResult {
    ProcessResult process;
    // The child saw the private temporary folder in place of /tmp.
    bool tmpReplaced = false;
};

// Runs the CLI so that it cannot write a byte into any file (RLIMIT_FSIZE 0, SIGXFSZ ignored: a
// write fails instead), with TMPDIR and, where the system allows a private mount namespace, /tmp
// itself replaced by privateTmp. Paths given to it must be relative to cwd.
ConfinedResult RunConfined(const std::vector<std::string>& args, const std::string& cwd, const std::string& privateTmp,
                           const std::vector<std::string>& env) {
    std::vector<std::string> argStore{TARNWICK_CLI};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> extra = env;
    extra.push_back("TMPDIR=" + privateTmp);
    std::vector<std::string> envStore = ChildEnvironment(extra);
    auto argv = testing::NullTerminated(argStore);
    auto envp = testing::NullTerminated(envStore);
    int out[2];
    int err[2];
    int note[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(note) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int nullIn = ::open("/dev/null", O_RDONLY);
        ::dup2(nullIn, 0);
        char replaced = '0';
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        // A build tree under /tmp would vanish with it: then the file-size limit alone keeps /tmp clean.
        const bool programInTmp = std::string_view(argv[0]).starts_with("/tmp/");
        if (!programInTmp && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount(privateTmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) == 0) {
            replaced = '1';
        }
        (void)!::write(note[1], &replaced, 1);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(note[1]);
    ConfinedResult result;
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, 60000) <= 0) {
            break;
        }
        char buffer[4096];
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            n > 0 ? (void)result.process.out.append(buffer, static_cast<std::size_t>(n)) : (void)(outOpen = false);
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            n > 0 ? (void)result.process.err.append(buffer, static_cast<std::size_t>(n)) : (void)(errOpen = false);
        }
    }
    char replaced = '0';
    (void)!::read(note[0], &replaced, 1);
    result.tmpReplaced = replaced == '1';
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.process.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(out[0]);
    ::close(err[0]);
    ::close(note[0]);
    return result;
}

// The CRC-32 of ZIP archives (reflected polynomial 0xEDB88320), bit by bit.
uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

struct ZipMember {
    std::string name;
    std::string data;
    bool damaged = false; // one byte of the stored data flipped after the CRC was taken
};

// A ZIP archive of stored (uncompressed) entries, written field by field.
std::vector<uint8_t> MakeZip(const std::vector<ZipMember>& members) {
    std::vector<uint8_t> zip;
    std::vector<uint8_t> central;
    for (const ZipMember& m : members) {
        const auto offset = static_cast<uint32_t>(zip.size());
        const uint32_t crc = Crc32(m.data);
        const auto size = static_cast<uint32_t>(m.data.size());
        std::string stored = m.data;
        if (m.damaged) {
            stored[stored.size() / 2] = static_cast<char>(stored[stored.size() / 2] ^ 0x20);
        }
        Put32(zip, 0x04034b50);
        for (uint32_t x : {20u, 0u, 0u, 0u, 0x21u}) { // version, flags, method stored, time, date
            Put16(zip, x);
        }
        Put32(zip, crc);
        Put32(zip, size);
        Put32(zip, size);
        Put16(zip, static_cast<uint32_t>(m.name.size()));
        Put16(zip, 0);
        zip.insert(zip.end(), m.name.begin(), m.name.end());
        zip.insert(zip.end(), stored.begin(), stored.end());

        Put32(central, 0x02014b50);
        for (uint32_t x : {20u, 20u, 0u, 0u, 0u, 0x21u}) {
            Put16(central, x);
        }
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        for (uint32_t x : {static_cast<uint32_t>(m.name.size()), 0u, 0u, 0u, 0u}) {
            Put16(central, x);
        }
        Put32(central, 0);
        Put32(central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const auto centralOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    Put32(zip, 0x06054b50);
    for (uint32_t x : {0u, 0u, static_cast<uint32_t>(members.size()), static_cast<uint32_t>(members.size())}) {
        Put16(zip, x);
    }
    Put32(zip, static_cast<uint32_t>(central.size()));
    Put32(zip, centralOffset);
    Put16(zip, 0);
    return zip;
}

std::string Text(const std::string& seed, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += seed + " line " + std::to_string(i) + "\n";
    }
    return text;
}

class CommandTest : public ::testing::Test {
protected:
    ProcessResult Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return testing::RunProcess(TARNWICK_CLI, args, dir.Folder(), env);
    }
    TempDir dir;
};

// A password typed at the prompt is asked twice when encoding; a mismatch stops before anything
// is read or written. Decoding asks once.
TEST_F(CommandTest, TypedPasswordIsConfirmedWhenEncoding) {
    const auto plain = testing::RandomBytes(30000, 11);
    testing::WriteFile(dir / "a.bin", plain);

    TerminalResult r = RunOnTerminal({"encode", "--method", "aes", "--delete-after", "a.bin"}, dir.Folder(),
                                     {{"Password:", "swordfish\n"}, {"Password again:", "swordfisj\n"}});
    EXPECT_EQ(r.status, 1) << r.transcript;
    EXPECT_NE(r.transcript.find("The passwords do not match."), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("swordfis"), std::string::npos) << "typed passwords are not echoed";
    EXPECT_EQ(r.transcript.find("Encrypting"), std::string::npos) << r.transcript;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(testing::ReadFile(dir / "a.bin"), plain);

    r = RunOnTerminal({"encode", "--method", "aes", "a.bin"}, dir.Folder(),
                      {{"Password:", "swordfish\n"}, {"Password again:", "swordfish\n"}});
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("Encrypting completed with 0 errors."), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("swordfish"), std::string::npos);
    ASSERT_TRUE(FileExists(dir / "a.mox"));

    // The password that was confirmed is the one the container holds; decode asks only once.
    ASSERT_TRUE(RemoveFile(dir / "a.bin"));
    r = RunOnTerminal({"decode", "a.mox"}, dir.Folder(), {{"Password:", "swordfish\n"}});
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("Password again:"), std::string::npos) << r.transcript;
    EXPECT_EQ(testing::ReadFile(dir / "a.bin"), plain);

    // A password from the environment is not asked for at all.
    r = RunOnTerminal({"encode", "--method", "aes", "--yes", "a.bin"}, dir.Folder(), {}, {kPassword});
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_EQ(r.transcript.find("Password"), std::string::npos) << r.transcript;
}

// Encrypting a message asks both typed passwords twice; a mismatch in either stops before the
// message is read. Decrypting asks each once.
TEST_F(CommandTest, TypedMessagePasswordsAreConfirmedWhenEncrypting) {
    TerminalResult r = RunOnTerminal({"msg", "encrypt"}, dir.Folder(),
                                     {{"Password:", "alpha123\n"},
                                      {"Password again:", "alpha123\n"},
                                      {"Second password:", "beta4567\n"},
                                      {"Second password again:", "beta4568\n"}});
    EXPECT_EQ(r.status, 1) << r.transcript;
    EXPECT_NE(r.transcript.find("The passwords do not match."), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("Encrypting completed."), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find("alpha"), std::string::npos) << "typed passwords are not echoed";

    r = RunOnTerminal({"msg", "encrypt"}, dir.Folder(),
                      {{"Password:", "alpha123\n"},
                       {"Password again:", "alpha123\n"},
                       {"Second password:", "beta4567\n"},
                       {"Second password again:", "beta4567\n"},
                       // The line break after the last prompt: the terminal is back in its normal mode.
                       {"\r\n", "hello\n\x04"}});
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("Encrypting completed."), std::string::npos) << r.transcript;

    r = RunOnTerminal({"msg", "decrypt"}, dir.Folder(),
                      {{"Password:", "alpha123\n"}, {"Second password:", "beta4567\n"}, {"\r\n", "\x04"}});
    EXPECT_EQ(r.transcript.find("again:"), std::string::npos) << r.transcript;
}

// "test" over every committed fixture and over damaged and foreign files: one line each, the
// program's own reason, exit 1 when any failed, and not a byte written anywhere.
TEST_F(CommandTest, TestChecksContainersWithoutWritingAnything) {
    std::filesystem::create_directories(dir / "box");
    std::filesystem::create_directories(dir / "tmp");
    const std::vector<std::string> fixturePassword{std::string("TARNWICK_PASSWORD=") + testing::kFixturePassword};

    // Every fixture with its password, grouped by the VTR times it needs.
    std::map<int, std::vector<std::string>> byTimes;
    for (const auto& e : std::filesystem::directory_iterator(kFixtures)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".mox") {
            continue;
        }
        const auto& table = testing::Fixtures();
        const auto entry = std::find_if(table.begin(), table.end(), [&](const auto& f) { return f.name == name; });
        ASSERT_NE(entry, table.end()) << name << " is missing from the fixture table";
        std::filesystem::copy_file(e.path(), dir / ("box/" + name));
        byTimes[entry->vtrTimes].push_back("box/" + name);
    }
    ASSERT_GE(byTimes[1].size(), 20u);

    // Packed containers made by the program itself, single and multi-file, decode cleanly...
    const std::string report = Text("report", 3000);
    testing::WriteFile(dir / "report.txt", {report.begin(), report.end()});
    std::filesystem::create_directories(dir / "set/sub");
    testing::WriteFile(dir / "set/one.txt", {'1'});
    testing::WriteFile(dir / "set/sub/two.txt", {'2', '2'});
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--pack", "--dest", "box", "report.txt"}, {kPassword}).status, 0);
    ASSERT_EQ(
        Cli({"encode", "--method", "vtr", "--multi", "bundle", "--root", "set", "--dest", "box", "set"}, {kPassword})
            .status,
        0);
    // ...and so do hand-made archives: the control for the damaged ones below.
    const auto encodeArchive = [&](const std::string& name, const std::vector<ZipMember>& members) {
        testing::WriteFile(dir / name, MakeZip(members));
        const ProcessResult r = Cli({"encode", "--method", "aes", "--dest", "box", name}, {kPassword});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    encodeArchive("intact.$$rp", {{"intact.txt", Text("intact", 200)}});
    encodeArchive("damaged.$$rp", {{"damaged.txt", Text("damaged", 200), true}});
    encodeArchive("two.$$rp", {{"first.txt", "first"}, {"second.txt", "second"}});
    encodeArchive("set-intact.$$rm", {{"a/x.txt", Text("x", 50)}, {"y.txt", Text("y", 50)}});
    encodeArchive("set-damaged.$$rm", {{"a/x.txt", Text("x", 50)}, {"y.txt", Text("y", 50), true}});
    encodeArchive("set-twice.$$rm", {{"a/x.txt", "first"}, {"a/x.txt", "second"}});

    // Damaged and foreign files.
    const auto fixture = [&](const std::string& name) { return testing::ReadFile(kFixtures + name); };
    auto flipped = fixture("method1-v15a.mox");
    flipped[12 + 500] ^= 0x01;
    testing::WriteFile(dir / "box/flipped-m1.mox", flipped);
    auto flippedAes = fixture("method6-v15a.mox");
    flippedAes[12 + 100] ^= 0x80;
    testing::WriteFile(dir / "box/flipped-m6.mox", flippedAes);
    auto cut = fixture("method6-v15a.mox");
    cut.resize(12 + 8192 + 20);
    testing::WriteFile(dir / "box/cut-m6.mox", cut);
    auto cutShort = fixture("method1-v15a.mox");
    cutShort.resize(5);
    testing::WriteFile(dir / "box/five-bytes.mox", cutShort);
    const std::string letter = "Dear reader, this is a letter and no container at all.";
    testing::WriteFile(dir / "box/letter.mox", {letter.begin(), letter.end()});
    auto future = fixture("method1-v15a.mox");
    future[6] = 0x00;
    future[7] = 0x02;
    testing::WriteFile(dir / "box/version2.mox", future);

    const auto before = Listing(dir.Folder());
    ASSERT_TRUE(before.count("box/report.mox") == 1 && before.count("box/bundle.mox") == 1);
    const auto check = [&](const std::vector<std::string>& args, const std::vector<std::string>& env) {
        const ConfinedResult r = RunConfined(args, dir.Folder(), dir / "tmp", env);
        EXPECT_EQ(Listing(dir.Folder()), before) << "a check wrote something";
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
        if (!r.tmpReplaced) {
            std::cout << "note: no private mount namespace; /tmp itself was not replaced\n";
        }
        return r.process;
    };

    for (const auto& [times, names] : byTimes) {
        std::vector<std::string> args{"test", "--times", std::to_string(times)};
        args.insert(args.end(), names.begin(), names.end());
        const ProcessResult r = check(args, fixturePassword);
        std::string expected;
        for (const auto& name : names) {
            expected += name + ": OK\n";
        }
        EXPECT_EQ(r.out, expected) << "times " << times << "\n" << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }

    const struct {
        std::string container;
        std::string verdict;
    } cases[] = {
        {"box/report.mox", "OK"},
        {"box/bundle.mox", "OK"},
        {"box/intact.mox", "OK"},
        {"box/set-intact.mox", "OK"},
        {"box/damaged.mox", "Error founded, then attempting to unpack source!"},
        {"box/two.mox", "Error founded, then attempting to unpack source!"},
        {"box/set-damaged.mox", "Error founded, then attempting to unpack source!"},
        {"box/set-twice.mox", "Error founded, then attempting to unpack source!"},
        {"box/flipped-m1.mox", "Wrong password or file damaged!"},
        {"box/flipped-m6.mox", "Wrong password or file damaged!"},
        {"box/cut-m6.mox", "Invalid file format"},
        {"box/five-bytes.mox", "Not a DAVuve file!"},
        {"box/letter.mox", "Unsupported code in file!"},
        {"box/version2.mox", "This version of file is unsupported"},
        {"box/absent.mox", "File open error!"},
    };
    std::vector<std::string> args{"test"};
    std::string expected;
    for (const auto& c : cases) {
        args.push_back(c.container);
        expected += c.container + ": " + c.verdict + "\n";
    }
    ProcessResult r = check(args, {kPassword});
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_EQ(r.status, 1);

    // One good container alone passes; the wrong password fails it.
    r = check({"test", "box/report.mox"}, {kPassword});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = check({"test", "box/report.mox", "box/method6-v15a.mox"}, {"TARNWICK_PASSWORD=swordfisj"});
    EXPECT_EQ(r.out, "box/report.mox: Wrong password or file damaged!\n"
                     "box/method6-v15a.mox: Wrong password or file damaged!\n");
    EXPECT_EQ(r.status, 1);
}

// Several files per call: each runs as it would alone, a missing one in the middle stops nothing,
// and the exit status says that not every run was clean.
TEST_F(CommandTest, SeveralFilesPerCall) {
    const auto a = testing::RandomBytes(20000, 21);
    const auto c = testing::RandomBytes(9000, 23);
    testing::WriteFile(dir / "a.bin", a);
    testing::WriteFile(dir / "c.bin", c);
    std::filesystem::create_directories(dir / "out");

    ProcessResult r = Cli({"encode", "--method", "1st", "--dest", "out", "a.bin", "missing.bin", "c.bin"}, {kPassword});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Encrypting a.bin\nEncrypting with 1 method\nEncrypting completed with 0 errors.\n"
                     "Written to " +
                         dir / "out/a.mox" +
                         "\nCompleted for 0 s.\n"
                         "Encrypting c.bin\nEncrypting with 1 method\nEncrypting completed with 0 errors.\n"
                         "Written to " +
                         dir / "out/c.mox" + "\nCompleted for 0 s.\n");
    // Every run of a light method warns before it starts, as it would alone.
    const std::string warning = "Warning: The method \"1st\" only keeps casual eyes out; use VTR+ for secrets.\n";
    EXPECT_EQ(r.err, warning + "missing.bin: no such file\n" + warning);
    EXPECT_EQ(std::vector<std::string>({"a.mox", "c.mox"}), EntriesOf(dir / "out"));

    // A container that fails in the middle: the others are restored.
    testing::WriteFile(dir / "out/broken.mox", {1, 2, 3, 4, 5});
    std::filesystem::create_directories(dir / "back");
    r = Cli({"decode", "--dest", "back", "out/a.mox", "out/broken.mox", "out/c.mox"}, {kPassword});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Not a DAVuve file!\n"), std::string::npos) << r.out;
    EXPECT_EQ(testing::ReadFile(dir / "back/a.bin"), a);
    EXPECT_EQ(testing::ReadFile(dir / "back/c.bin"), c);

    // Every run clean: exit 0; a missing container fails like a missing source.
    r = Cli({"decode", "--yes", "--dest", "back", "out/a.mox", "out/c.mox"}, {kPassword});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Cli({"decode", "--yes", "--dest", "back", "out/a.mox", "missing.mox"}, {kPassword});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing.mox: no such file\n");
}

// On a terminal the progress bar shows during a run and never stays between or inside log lines.
TEST_F(CommandTest, ProgressBarNeverMixesWithLogLines) {
    testing::WriteFile(dir / "big.bin", testing::RandomBytes(3 << 20, 31));
    TerminalResult r = RunOnTerminal({"encode", "--method", "aes", "big.bin"}, dir.Folder(), {}, {kPassword});
    ASSERT_EQ(r.status, 0) << r.transcript;
    const std::size_t firstLine = r.transcript.find("Encrypting big.bin");
    const std::size_t firstBar = r.transcript.find('[');
    ASSERT_NE(firstBar, std::string::npos) << "the bar was drawn";
    EXPECT_NE(r.transcript.find("] 50%"), std::string::npos);
    EXPECT_LT(firstLine, firstBar) << "the bar appears after the run's first lines";
    EXPECT_EQ(VisibleLines(r.transcript),
              (std::vector<std::string>{"Encrypting big.bin", "Encrypting with AES method",
                                        "Encrypting completed with 0 errors.", "Written to " + dir / "big.mox",
                                        "Completed for 0 s."}))
        << r.transcript;

    ASSERT_TRUE(RemoveFile(dir / "big.bin"));
    r = RunOnTerminal({"decode", "big.mox"}, dir.Folder(), {}, {kPassword});
    ASSERT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("] 50%"), std::string::npos);
    EXPECT_EQ(VisibleLines(r.transcript),
              (std::vector<std::string>{"Decrypting big.mox", "File version 1.5a", "Encrypted by AES method",
                                        "Decrypting completed with 0 errors.", "Restored to " + dir / "big.bin",
                                        "Completed for 0 s."}))
        << r.transcript;

    // "test" prints nothing but its verdict line, the bar erased before it.
    r = RunOnTerminal({"test", "big.mox"}, dir.Folder(), {}, {kPassword});
    EXPECT_EQ(r.status, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("] 50%"), std::string::npos);
    EXPECT_EQ(VisibleLines(r.transcript), std::vector<std::string>{"big.mox: OK"}) << r.transcript;
}

TEST_F(CommandTest, InfoNamesTheEngineOnlyForItsContainers) {
    ProcessResult r = Cli({"info", kFixtures + "method4-v15a.mox"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nVTR+ engine: "), std::string::npos) << r.out;
    r = Cli({"info", kFixtures + "method4-v15a-writeback-times2.mox"});
    EXPECT_NE(r.out.find("\nVTR+ engine: "), std::string::npos) << r.out;
    for (const char* name : {"method1-v15a.mox", "method5-v15a.mox", "method6-v15a.mox"}) {
        r = Cli({"info", kFixtures + name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("VTR+"), std::string::npos) << name << "\n" << r.out;
    }
}

// "info", "test" and "decode" read a header alike: each refuses it with the same words, or none
// does. The sweep covers every method field 0..7 with every version the reader tells apart, in
// major versions 0 to 2.
TEST_F(CommandTest, InfoTestAndDecodeAgreeOnEveryHeader) {
    const std::vector<int> minors{0, 10, 20, 21, 22, 40, 41, 50, 51, 255};
    std::vector<std::string> names;
    std::map<std::string, std::string> infoVerdict;
    for (int major = 0; major <= 2; ++major) {
        for (const int minor : minors) {
            for (int method = 0; method <= 7; ++method) {
                const auto version = static_cast<uint16_t>(major << 8 | minor);
                std::vector<uint8_t> bytes{'t', 'x', 't', 0};
                for (const uint16_t field : {static_cast<uint16_t>(method), version}) {
                    bytes.push_back(static_cast<uint8_t>(field));
                    bytes.push_back(static_cast<uint8_t>(field >> 8));
                }
                bytes.insert(bytes.end(), {1, 2, 3, 4});
                const auto body = testing::RandomBytes(32, method + 8 * minor + 2048 * major);
                bytes.insert(bytes.end(), body.begin(), body.end());
                const std::string name =
                    "m" + std::to_string(method) + "-v" + std::to_string(major) + "." + std::to_string(minor) + ".mox";
                testing::WriteFile(dir / name, bytes);
                names.push_back(name);

                const ProcessResult info = Cli({"info", name});
                std::string verdict = "read";
                for (const char* refusal : {"Unsupported code in file!", "This version of file is unsupported"}) {
                    if (info.out.find(std::string("\n") + refusal + "\n") != std::string::npos) {
                        verdict = refusal;
                    }
                }
                EXPECT_EQ(info.status, verdict == "read" ? 0 : 1) << name << "\n" << info.out;
                infoVerdict[name] = verdict;
            }
        }
    }
    // Anchors from the format's rules: AES before 1.50 and plug-ins before the external engine have
    // no transform; method 0 and unknown codes are refused; a later major version is refused
    // whatever its method.
    const std::map<std::string, std::string> anchors{
        {"m6-v1.10.mox", "Unsupported code in file!"},
        {"m5-v1.20.mox", "Unsupported code in file!"},
        {"m0-v1.51.mox", "Unsupported code in file!"},
        {"m7-v1.51.mox", "Unsupported code in file!"},
        {"m7-v2.51.mox", "Unsupported code in file!"},
        {"m0-v2.51.mox", "This version of file is unsupported"},
        {"m4-v2.0.mox", "This version of file is unsupported"},
        {"m6-v1.50.mox", "read"},
        {"m5-v1.21.mox", "read"},
        {"m4-v0.0.mox", "read"},
        {"m1-v1.0.mox", "read"},
    };
    for (const auto& [name, expected] : anchors) {
        EXPECT_EQ(infoVerdict[name], expected) << name;
    }

    std::vector<std::string> args{"test"};
    args.insert(args.end(), names.begin(), names.end());
    const ProcessResult test = Cli(args, {kPassword});
    EXPECT_EQ(test.status, 1);
    std::istringstream lines(test.out);
    std::map<std::string, std::string> testVerdict;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string reason = line.substr(colon + 2);
        const bool refused = reason == "Unsupported code in file!" || reason == "This version of file is unsupported";
        testVerdict[line.substr(0, colon)] = refused ? reason : "read";
    }
    EXPECT_EQ(testVerdict, infoVerdict);

    // "decode" logs each refusal once and writes nothing.
    args.front() = "decode";
    std::filesystem::create_directories(dir / "out");
    args.insert(args.begin() + 1, {"--dest", "out", "--no"});
    const ProcessResult decode = Cli(args, {kPassword});
    EXPECT_EQ(decode.status, 1);
    for (const char* refusal : {"Unsupported code in file!", "This version of file is unsupported"}) {
        const auto expected = std::count_if(infoVerdict.begin(), infoVerdict.end(),
                                            [&](const auto& entry) { return entry.second == refusal; });
        std::size_t logged = 0;
        for (std::size_t at = decode.out.find(refusal); at != std::string::npos;
             at = decode.out.find(refusal, at + 1)) {
            ++logged;
        }
        EXPECT_EQ(logged, static_cast<std::size_t>(expected)) << refusal;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(CommandTest, EveryCommandsHelpShowsAnExample) {
    for (const char* command : {"encode", "decode", "test", "info"}) {
        const ProcessResult r = Cli({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Example"), std::string::npos) << command;
        EXPECT_NE(r.out.find(std::string("  tarnwick-cli ") + command + " "), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace tarnwick
