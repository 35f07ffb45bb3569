#include "base/Files.h"
#include "tests/support/FailingDestinations.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::ProcessResult;
using testing::TempDir;

// Mount namespaces can only be entered while the process has one thread: before main.
[[maybe_unused]] const bool kPrivateMounts = testing::PrivateMountsAvailable();

class MessagesCli : public ::testing::Test {
protected:
    ProcessResult Cli(const std::vector<std::string>& args) {
        return testing::RunProcess(TARNWICK_CLI, args, dir.Folder(), {"TARNWICK_PASSWORD=swordfish"});
    }
    TempDir dir;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A set stores files only. Each gathered folder in which no file is packed is named, hostile names
// escaped; what a folder holds that is no regular file is left out as an error, and the folder that
// keeps it after delete after says why.
TEST_F(MessagesCli, ASetNamesWhatItLeavesOut) {
    for (const char* folder : {"set/full", "set/empty", "set/deep/er", "set/odd", "set/bad\nname", "out", "ex"}) {
        std::filesystem::create_directories(dir / folder);
    }
    testing::WriteFile(dir / "set/full/a.txt", {1, 2, 3});
    ASSERT_EQ(::mkfifo((dir / "set/full/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir / "set/odd/null").c_str()), 0);

    const ProcessResult r = Cli(
        {"encode", "--method", "aes", "--delete-after", "--multi", "bundle", "--root", "set", "--dest", "out", "set"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string notStored = " is not stored: no file in it was packed.\n";
    for (const std::string& line : std::vector<std::string>{
             "Can't pack full/pipe: not a regular file\n",
             "Can't pack odd/null: not a regular file\n",
             "Folder empty/" + notStored,
             "Folder deep/" + notStored,
             "Folder deep/er/" + notStored,
             "Folder odd/" + notStored,
             "Folder bad\\x0Aname/" + notStored,
             "Encrypting completed with 2 errors.\n",
             "Deleting a.txt ... done.\n",
             "Deleting dir full/ ... can't: Directory not empty\n",

         }) {
        EXPECT_EQ(Occurrences(r.out, line), 1u) << line << "in:\n" << r.out;
    }
    EXPECT_EQ(Occurrences(r.out, notStored), 5u) << r.out;
    EXPECT_FALSE(FileExists(dir / "set/full/a.txt"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "set/full/pipe")) << "what was not packed stays";

    const ProcessResult back = Cli({"decode", "--extract-all", "--dest", "ex", "out/bundle.mox"});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(testing::ReadFile(dir / "ex/full/a.txt"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(dir / "ex/empty")) << "the folder the log named is not in the set";
}

// A full disk is told once, in the system's words, naming the output the user asked for (for a
// packed container, the container and the folder), never a temporary name.
TEST_F(MessagesCli, AFullDiskIsToldOnceNamingTheOutput) {
    for (const char* folder : {"full", "s", "swap"}) {
        std::filesystem::create_directories(dir / folder);
    }
    testing::WriteFile(dir / "a.bin", testing::RandomBytes(256 * 1024, 1));
    testing::WriteFile(dir / "s/x.bin", testing::RandomBytes(256 * 1024, 2));
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--pack", "--dest", "swap", "a.bin"}).status, 0);
    ASSERT_TRUE(MoveInto(dir / "swap/a.mox", dir / "packed.mox"));
    ASSERT_EQ(Cli({"encode", "--method", "aes", "--dest", "swap", "a.bin"}).status, 0);
    ASSERT_TRUE(MoveInto(dir / "swap/a.mox", dir / "plain.mox"));

    testing::FailingDestination full(dir / "full", testing::DestinationKind::Fills);
    const std::string reason = full.Mounted() ? "No space left on device" : "File too large";
    const struct {
        std::vector<std::string> args;
        // The line that says it, up to the reason.
        std::string said;
        // The stand-in for a full disk limits every file the run writes, the swap folder's too.
        bool needsMount;
    } rows[] = {
        {{"encode", "--method", "aes", "--dest", "full", "a.bin"}, "Can't write full/a.mox: ", false},
        {{"encode", "--method", "aes", "--multi", "set", "--root", "s", "--dest", "full", "s/x.bin"},
         "Can't write the archive for full/set.mox in full/: ",
         false},
        {{"encode", "--method", "aes", "--multi", "set", "--root", "s", "--swap", "swap", "--dest", "full", "s/x.bin"},
         "Can't write full/set.mox: ",
         true},
        {{"decode", "--dest", "full", "plain.mox"}, "Can't write full/plain.bin: ", false},
        {{"decode", "--dest", "full", "packed.mox"}, "Can't write the archive of packed.mox in full/: ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        if (row.needsMount && !full.Mounted()) {
            continue;
        }
        full.Arm();
        const ProcessResult r = Cli(row.args);
        full.Disarm();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Occurrences(r.out, row.said + reason + "\n"), 1u) << r.out << r.err;
        EXPECT_EQ(Occurrences(r.out + r.err, reason), 1u) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("$$r"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "full"));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "swap"));
    }
}

// The archive inside a packed container never has a name of its own: a message about it names the
// container. Nor has the archive being packed: a swap folder below a file names the container it
// was for.
TEST_F(MessagesCli, MessagesNameTheContainerNotTheArchive) {
    testing::WriteFile(dir / "fivep.$$rp", {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'});
    ASSERT_EQ(Cli({"encode", "--method", "aes", "fivep.$$rp"}).status, 0);
    ASSERT_TRUE(RemoveFile(dir / "fivep.$$rp"));
    const struct {
        std::vector<std::string> args;
        std::string said;
    } rows[] = {
        {{"decode", "fivep.mox"}, "fivep.mox: Not a zip archive\n"},
        {{"decode", "--in-memory", "fivep.mox"}, "fivep.mox: Not a zip archive\n"},
        {{"test", "fivep.mox"}, "fivep.mox: Error founded, then attempting to unpack source!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[1]);
        const ProcessResult r = Cli(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Occurrences(r.out, row.said), 1u) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("/proc/"), std::string::npos) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("$$r"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"fivep.mox"});

    testing::WriteFile(dir / "p.bin", {1, 2, 3});
    testing::WriteFile(dir / "plain-file", {7});
    const ProcessResult r = Cli({"encode", "--method", "aes", "--pack", "--swap", "plain-file/swap", "p.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't create the archive for " + (dir / "p.mox") + " in plain-file/swap/: Not a directory\n");
    EXPECT_FALSE(FileExists(dir / "p.mox"));
}

// An archive whose directory declares an entry of 2^64-1 bytes (through ZIP64), put into containers
// as a packed file and as a set: every message shows that size as it is, never as -1.
TEST_F(MessagesCli, TheLargestDeclaredSizeIsShownUnsigned) {
    // A stored entry of five bytes whose sizes live in ZIP64 fields; the uncompressed one is 2^64-1.
    const std::string script = R"(import struct, sys, zlib
path, name = sys.argv[1], sys.argv[2].encode()
data = b'hello'
def zip64(): return struct.pack('<HHQQ', 1, 16, 0xFFFFFFFFFFFFFFFF, len(data))
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0, zlib.crc32(data), 0xFFFFFFFF, 0xFFFFFFFF,
                    len(name), 20) + name + zip64() + data
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0, zlib.crc32(data), 0xFFFFFFFF,
                      0xFFFFFFFF, len(name), 20, 0, 0, 0, 0, 0) + name + zip64()
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
open(path, 'wb').write(local + central + end)
)";
    for (const auto& [archive, entry] : {std::pair<std::string, std::string>{"huge.$$rp", "huge.bin"},
                                         std::pair<std::string, std::string>{"hset.$$rm", "dir/huge.bin"}}) {
        const ProcessResult made =
            testing::RunProcess("/usr/bin/python3", {"-c", script, archive, entry}, dir.Folder());
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(Cli({"encode", "--method", "aes", archive}).status, 0);
    }
    std::filesystem::create_directories(dir / "out");
    const std::string size = "18446744073709551615";
    const struct {
        std::vector<std::string> args;
        std::string said;
    } rows[] = {
        {{"decode", "--dest", "out", "huge.mox"}, "huge.bin: not enough free space (" + size + " bytes needed, "},
        {{"decode", "--dest", "out", "hset.mox"}, "Multi-file set (1 files, " + size + " bytes)"},
        {{"decode", "--dest", "out", "hset.mox"}, "    huge.bin (" + size + " bytes)\n"},
        {{"decode", "--extract-all", "--dest", "out", "hset.mox"},
         "out/dir/huge.bin: not enough free space (" + size + " bytes needed, "},
        {{"test", "huge.mox", "hset.mox"}, "huge.mox: Error founded, then attempting to unpack source!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        const ProcessResult r = Cli(row.args);
        EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("-1 bytes"), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out/huge.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/dir/huge.bin"));
}

} // namespace
} // namespace tarnwick
