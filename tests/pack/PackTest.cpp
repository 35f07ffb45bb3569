#include "base/Files.h"
#include "pack/EntryNames.h"
#include "pack/Packer.h"
#include "tests/pack/PackTestSupport.h"
#include "tests/support/FailingDestinations.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::EntryNames;
using testing::Exists;
using testing::FolderListing;
using testing::MakeZip;
using testing::ReadFile;
using testing::ReadZipBytes;
using testing::ReportFromLimitedChild;
using testing::ScratchDir;
using testing::ScriptedOps;
using testing::WriteFile;

using Entries = std::vector<std::string>;

// The archive the packer produced: the pack file, read through its descriptor to its end, or the
// memory stream.
std::string PackedBytes(Packer& zip, bool inMemory) {
    std::string bytes;
    if (!inMemory) {
        char buffer[65536];
        const int fd = zip.PackFileDescriptor();
        ssize_t read = 0;
        while ((read = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(read));
        }
        EXPECT_EQ(read, 0) << "the pack file does not read back";
        return bytes;
    }
    uint8_t buffer[10240];
    std::size_t read = 0;
    while ((read = zip.ReadPackStream(buffer, sizeof buffer)) > 0) {
        bytes.append(reinterpret_cast<const char*>(buffer), read);
    }
    return bytes;
}

// The pack file has no name: the unpacker opens it the way the decoding driver opens its decoded
// archive.
std::string PackFilePath(const Packer& zip) {
    return "/proc/self/fd/" + std::to_string(zip.PackFileDescriptor());
}

// Hands a packed archive to the unpacker the way the decoding driver does: the file stays where it
// is, or the bytes go through the unpacker's memory stream.
void LoadUnpacker(Unpacker& unzip, const std::string& bytes, bool inMemory) {
    if (inMemory) {
        unzip.OpenUnpackStream();
        ASSERT_TRUE(unzip.WriteUnpackStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
}

class BothModes : public ::testing::TestWithParam<bool> {};

TEST(PackLevel, IndexAndLevelMapping) {
    const std::pair<int, int> indexToLevel[] = {{0, 1}, {1, 2}, {2, 5}, {3, 9}, {4, 9}, {-1, 9}};
    for (const auto& [index, level] : indexToLevel) {
        EXPECT_EQ(PackLevelForIndex(index), level) << "index " << index;
    }
    Packer zip;
    EXPECT_EQ(zip.PackLevel(), 9);
    const std::pair<int, int> setToLevel[] = {{1, 1}, {2, 2}, {5, 5}, {9, 9}, {0, 9}, {3, 9}, {10, 9}, {-5, 9}};
    for (const auto& [set, level] : setToLevel) {
        zip.SetPackLevel(set);
        EXPECT_EQ(zip.PackLevel(), level) << "set " << set;
    }
}

TEST_P(BothModes, PackFileStoresTheBareFileName) {
    const bool inMemory = GetParam();
    ScratchDir dir;
    WriteFile(dir / "src/notes.txt", "meeting at noon\n");
    std::filesystem::create_directory(dir / "out");
    const std::string packFile = dir / "out/notes.$$rp";
    const auto before = std::filesystem::current_path();

    Packer zip;
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackFile(dir / "src/notes.txt", packFile, inMemory, ops)) << zip.LastError();
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(zip.ArchiveEntryNames(), Entries{"notes.txt"});
    EXPECT_EQ(zip.ZipName(), inMemory ? std::string() : packFile);
    // Memory mode puts nothing of the archive on disk; the pack file has no name.
    EXPECT_EQ(FolderListing(dir / "out"), Entries{});
    EXPECT_EQ(zip.HasPackStream(), inMemory);
    EXPECT_EQ(zip.PackFileDescriptor() >= 0, !inMemory);
    if (!inMemory) {
        // The pack file holds the source unencrypted: its owner alone may read it.
        struct stat st {};
        ASSERT_EQ(::fstat(zip.PackFileDescriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
    }

    const std::string bytes = PackedBytes(zip, inMemory);
    EXPECT_EQ(inMemory ? zip.PackStreamSize() : zip.PackFileSize(), static_cast<int64_t>(bytes.size()));
    const auto facts = ReadZipBytes(bytes);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].name, "notes.txt");
    EXPECT_EQ(facts[0].content, "meeting at noon\n");
    EXPECT_EQ(facts[0].compression, ZIP_CM_DEFLATE);

    EXPECT_FALSE(ops.progressSeen.empty());
    EXPECT_EQ(ops.progressSeen.back(), 100);
    EXPECT_TRUE(std::is_sorted(ops.progressSeen.begin(), ops.progressSeen.end()));
    EXPECT_GT(ops.pumps, 0);
}

TEST_P(BothModes, PackListStoresNamesRelativeToTheRootPathOrFullNamesWithoutIt) {
    const bool inMemory = GetParam();
    ScratchDir dir;
    WriteFile(dir / "data/a/x.txt", "x");
    WriteFile(dir / "data/b.txt", "bb");
    const std::string packFile = dir / "backup.$$rm";
    const auto before = std::filesystem::current_path();

    Packer zip;
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackList(Entries{"a/x.txt", "b.txt"}, packFile, dir / "data/", inMemory, ops)) << zip.LastError();
    EXPECT_EQ(std::filesystem::current_path(), before);
    auto facts = ReadZipBytes(PackedBytes(zip, inMemory));
    EXPECT_EQ(EntryNames(facts), (Entries{"a/x.txt", "b.txt"}));
    ASSERT_EQ(zip.PackedEntries().size(), 2u);
    EXPECT_EQ(zip.PackedEntries()[0].sourcePath, dir / "data/a/x.txt");
    EXPECT_EQ(zip.PackedEntries()[0].Anchor(), dir / "data/");

    ASSERT_TRUE(zip.PackList(Entries{dir / "data/a/x.txt"}, packFile, "", inMemory, ops)) << zip.LastError();
    facts = ReadZipBytes(PackedBytes(zip, inMemory));
    const std::string full = dir / "data/a/x.txt";
    EXPECT_EQ(EntryNames(facts), Entries{full.substr(1)});
    EXPECT_EQ(zip.PackedEntries()[0].Anchor(), "/");
}

TEST_P(BothModes, RoundTripAtEveryLevel) {
    const bool inMemory = GetParam();
    ScratchDir dir;
    const std::string content = testing::SampleText(300'000, 7) + testing::RandomString(70'000, 3);
    WriteFile(dir / "src/data.bin", content);
    std::filesystem::create_directory(dir / "dest");

    std::vector<std::size_t> archiveSizes;
    for (const int level : {1, 2, 5, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string packFile = dir / ("data" + std::to_string(level) + ".$$rp");
        Packer zip;
        zip.SetPackLevel(level);
        ScriptedOps ops;
        ASSERT_TRUE(zip.PackFile(dir / "src/data.bin", packFile, inMemory, ops)) << zip.LastError();
        const std::string bytes = PackedBytes(zip, inMemory);
        archiveSizes.push_back(bytes.size());
        zip.ClosePackStream();
        EXPECT_FALSE(zip.HasPackStream());

        Unpacker unzip;
        LoadUnpacker(unzip, bytes, inMemory);
        std::filesystem::remove(dir / "dest/data.bin");
        ASSERT_TRUE(unzip.UnpackAll(inMemory ? std::string() : PackFilePath(zip), dir / "dest", inMemory, ops))
            << unzip.LastError();
        EXPECT_EQ(ReadFile(dir / "dest/data.bin"), content);
        EXPECT_EQ(FolderListing(dir / "dest"), Entries{"data.bin"});
        EXPECT_TRUE(ops.questions.empty());
        unzip.CloseUnpackStream();
    }
    // The level reaches Deflate: the fastest level leaves this text clearly bigger than the best.
    EXPECT_GT(archiveSizes.front(), archiveSizes.back());
}

// A kernel's file tells no size and gives a page at a time, however much is asked for: it is packed
// whole all the same, read until a read gives nothing.
TEST_P(BothModes, AFileThatTellsNoSizeIsPackedWhole) {
    const std::string source = "/proc/kallsyms";
    const std::string content = ReadFile(source);
    if (content.size() < 64 * 1024 || ReadFile(source) != content) {
        GTEST_SKIP() << "needs a kernel symbol list that is large and the same on every read";
    }
    const bool inMemory = GetParam();
    ScratchDir dir;
    std::filesystem::create_directory(dir / "dest");
    Packer zip;
    zip.SetPackLevel(1);
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackFile(source, dir / "kallsyms.$$rp", inMemory, ops)) << zip.LastError();
    Unpacker unzip;
    LoadUnpacker(unzip, PackedBytes(zip, inMemory), inMemory);
    ASSERT_TRUE(unzip.UnpackAll(inMemory ? std::string() : PackFilePath(zip), dir / "dest", inMemory, ops))
        << unzip.LastError();
    EXPECT_TRUE(ReadFile(dir / "dest/kallsyms") == content);
    unzip.CloseUnpackStream();
}

INSTANTIATE_TEST_SUITE_P(OnDiskAndInMemory, BothModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "InMemory" : "OnDisk";
                         });

TEST(PackFile, NeverWritesThroughAnExistingFileOrLink) {
    ScratchDir dir;
    WriteFile(dir / "notes.txt", "new");
    WriteFile(dir / "notes.$$rp", "old pack file");
    std::filesystem::create_symlink(dir / "victim", dir / "link.$$rp");

    Packer zip;
    ScriptedOps ops;
    EXPECT_FALSE(zip.PackFile(dir / "notes.txt", dir / "notes.$$rp", false, ops));
    EXPECT_FALSE(zip.LastError().empty());
    EXPECT_EQ(ReadFile(dir / "notes.$$rp"), "old pack file");
    EXPECT_FALSE(zip.PackFile(dir / "notes.txt", dir / "link.$$rp", false, ops));
    EXPECT_FALSE(Exists(dir / "victim"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.$$rp"));
    EXPECT_EQ(FolderListing(dir.Folder()), (Entries{"link.$$rp", "notes.$$rp", "notes.txt"}));
}

TEST(PackFile, MissingOrSpecialSourceGivesFalseAndNoPackFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    Packer zip;
    ScriptedOps ops;
    EXPECT_FALSE(zip.PackFile(dir / "missing.txt", dir / "missing.$$rp", false, ops));
    EXPECT_FALSE(zip.PackFile(dir / "pipe", dir / "pipe.$$rp", false, ops));
    EXPECT_FALSE(zip.PackFile(dir / "pipe", "", true, ops));
    EXPECT_FALSE(zip.HasPackStream());
    EXPECT_EQ(FolderListing(dir.Folder()), Entries{"pipe"});
    EXPECT_EQ(ops.log, (Entries{"Can't pack " + (dir / "missing.txt") + ": No such file or directory",
                                "Can't pack " + (dir / "pipe") + ": not a regular file",
                                "Can't pack " + (dir / "pipe") + ": not a regular file"}));
}

TEST(PackList, SkipsWhatCannotBePackedAndKeepsTheRest) {
    ScratchDir dir;
    WriteFile(dir / "root/a.txt", "a");
    WriteFile(dir / "root/other/a.txt", "other a");
    WriteFile(dir / "root/sub/b.txt", "b");
    Packer zip;
    ScriptedOps ops;
    // "./a.txt" would give the entry name that "a.txt" already took.
    WriteFile(dir / "root/back\\slash.txt", "refused");
    WriteFile(dir / "root/tab\t.txt", "refused");
    ASSERT_TRUE(zip.PackList(Entries{"a.txt", "gone.txt", "sub/b.txt", "sub/", "./a.txt", dir / "root/other/a.txt",
                                     "back\\slash.txt", "tab\t.txt"},
                             dir / "set.$$rm", dir / "root/", false, ops))
        << zip.LastError();
    const std::string otherA = dir / "root/other/a.txt";
    const auto facts = ReadZipBytes(PackedBytes(zip, false));
    EXPECT_EQ(EntryNames(facts), (Entries{"a.txt", "sub/b.txt", otherA.substr(1)}));
    // Each entry holds its own file: a file left out takes no entry's data with it.
    EXPECT_EQ(facts[0].content, "a");
    EXPECT_EQ(facts[1].content, "b");
    EXPECT_EQ(facts[2].content, "other a");
    const std::string unstorable = ": its name can't be stored (a backslash, a control character or no file name)";
    EXPECT_EQ(ops.log, (Entries{"Can't pack gone.txt: No such file or directory", "Can't pack sub/" + unstorable,
                                "Can't pack ./a.txt: another file of the set has the same stored name",
                                "Can't pack back\\slash.txt" + unstorable, "Can't pack tab\t.txt" + unstorable}));
    EXPECT_EQ(zip.SkippedCount(), 5);

    EXPECT_FALSE(zip.PackList(Entries{"gone.txt"}, dir / "set.$$rm", dir / "root/", false, ops));
    EXPECT_FALSE(zip.PackList(Entries{"a.txt"}, dir / "set.$$rm", dir / "no-such-root/", false, ops));
    EXPECT_EQ(FolderListing(dir.Folder()), Entries{"root"});
}

// A set larger than a batch of the files handed to the workers (256): the files left out are the ones
// that are gone or not regular wherever they fall (first, last, about where the first batch ends) and
// the ones whose stored name another took, and every entry holds its own file.
TEST(PackList, LeavesOutTheRightFilesOfALargeSet) {
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir / "root"));
    Entries names;
    Entries stored;
    Entries log;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i);
        names.push_back(name);
        if (i == 0 || i == 100 || i == 255 || i == 256 || i == 262 || i == 299) {
            log.push_back("Can't pack " + name + ": No such file or directory");
        } else if (i == 128) {
            ASSERT_EQ(::mkfifo((dir / ("root/" + name)).c_str(), 0600), 0);
            log.push_back("Can't pack " + name + ": not a regular file");
        } else {
            WriteFile(dir / ("root/" + name), "content of " + name);
            stored.push_back(name);
        }
    }
    // Names that give stored names already taken, early and late in the set.
    for (const char* again : {"./f5", "./f280"}) {
        names.push_back(again);
        log.push_back(std::string("Can't pack ") + again + ": another file of the set has the same stored name");
    }
    Packer zip;
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackList(names, dir / "set.$$rm", dir / "root/", false, ops)) << zip.LastError();
    const auto facts = ReadZipBytes(PackedBytes(zip, false));
    EXPECT_EQ(EntryNames(facts), stored);
    for (const auto& fact : facts) {
        EXPECT_EQ(fact.content, "content of " + fact.name);
    }
    EXPECT_EQ(ops.log, log);
    EXPECT_EQ(zip.SkippedCount(), 9);
}

// A set of many files is written while it is still being added, and the workers open only so many
// files ahead of what is written: every file still arrives whole and in order, whatever the number of
// workers, and the progress shown only grows. A large file among the small ones comes in pieces.
TEST(PackList, ALargeSetIsWrittenWhileItIsAdded) {
    ScratchDir dir;
    constexpr int kFiles = 20'000;
    constexpr int kLarge = 3'000;
    const std::string large = testing::RandomString(5 << 20, 3);
    Entries names;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        WriteFile(dir / ("root/" + name), i == kLarge ? large : "content of " + name);
        names.push_back(name);
    }
    for (const int workers : {1, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Packer zip;
        zip.SetPackLevel(1);
        zip.SetCompressionWorkers(workers);
        ScriptedOps ops;
        ASSERT_TRUE(zip.PackList(names, dir / "set.$$rm", dir / "root/", false, ops)) << zip.LastError();
        const auto facts = ReadZipBytes(PackedBytes(zip, false));
        ASSERT_EQ(EntryNames(facts), names);
        for (int i = 0; i < kFiles; ++i) {
            const std::string expected = i == kLarge ? large : "content of " + names[i];
            ASSERT_EQ(facts[i].content, expected) << names[i];
            ASSERT_EQ(facts[i].size, static_cast<int64_t>(expected.size())) << names[i];
        }
        ASSERT_FALSE(ops.progressSeen.empty());
        EXPECT_TRUE(std::is_sorted(ops.progressSeen.begin(), ops.progressSeen.end()));
        EXPECT_EQ(ops.progressSeen.back(), 100);
    }
}

TEST(PackFile, CancelLeavesNoPackFileAndNoStream) {
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "on disk");
        ScratchDir dir;
        WriteFile(dir / "big.bin", testing::RandomString(4 << 20, 11));
        Packer zip;
        ScriptedOps ops;
        ops.cancelAfterPumps = 5;
        EXPECT_FALSE(zip.PackFile(dir / "big.bin", dir / "big.$$rp", inMemory, ops));
        EXPECT_TRUE(zip.WasAborted());
        EXPECT_EQ(zip.LastError(), "User Aborted Operation");
        EXPECT_FALSE(zip.HasPackStream());
        EXPECT_EQ(zip.PackStreamSize(), 0);
        EXPECT_EQ(zip.PackFileDescriptor(), -1);
        EXPECT_TRUE(zip.ArchiveEntryNames().empty());
        // Stopped early, not after writing the whole archive.
        EXPECT_LT(ops.pumps, 100);
        EXPECT_EQ(FolderListing(dir.Folder()), Entries{"big.bin"});

        ops.cancel = false;
        ops.cancelAfterPumps = -1;
        EXPECT_TRUE(zip.PackFile(dir / "big.bin", dir / "big.$$rp", inMemory, ops));
        EXPECT_FALSE(zip.WasAborted());
        EXPECT_TRUE(zip.LastError().empty());
    }
}

// The pack file holds the sources unencrypted: no name of it exists at any moment, so a killed run
// leaves nothing. Where the file system has no files without a name, the hidden file it gets
// instead loses its name at once.
TEST(PackFile, ThePackFileNeverHasAName) {
    struct NamelessAgain {
        ~NamelessAgain() { UseNamelessFiles(true); }
    } restore;
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "without a name" : "hidden file");
        UseNamelessFiles(nameless);
        ScratchDir dir;
        const std::string content = testing::RandomString(3 << 20, 12);
        WriteFile(dir / "src/big.bin", content);
        std::filesystem::create_directory(dir / "swap");
        const std::string swap = dir / "swap/";
        Packer zip;
        ScriptedOps ops;
        std::set<std::string> named;
        int writing = 0;
        ops.onPump = [&] {
            for (const std::string& name : FolderListing(swap)) {
                named.insert(name);
            }
            writing += testing::OutputDescriptorIn(::getpid(), swap) >= 0 ? 1 : 0;
        };
        ASSERT_TRUE(zip.PackFile(dir / "src/big.bin", swap + "big.$$rp", false, ops)) << zip.LastError();
        EXPECT_GT(writing, 1) << "the pack file was never seen while it was written";
        EXPECT_TRUE(named.empty()) << *named.begin();
        EXPECT_EQ(FolderListing(swap), Entries{});
        // The whole archive is there all the same, in the swap folder.
        EXPECT_EQ(testing::OutputDescriptorIn(::getpid(), swap), zip.PackFileDescriptor());
        const auto facts = ReadZipBytes(PackedBytes(zip, false));
        ASSERT_EQ(facts.size(), 1u);
        EXPECT_TRUE(facts[0].content == content);
        zip.ClosePackFile();
        EXPECT_EQ(testing::OutputDescriptorIn(::getpid(), swap), -1);
        EXPECT_EQ(FolderListing(dir.Path()), (Entries{"src", "swap"}));
    }
}

TEST(UnpackAll, TrueOnlyForExactlyOneExtractedFile) {
    ScratchDir dir;
    // An archive without entries is just the end-of-directory record.
    WriteFile(dir / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    MakeZip(dir / "one.zip", {{"one.txt", "1"}});
    MakeZip(dir / "two.zip", {{"first.txt", "1"}, {"second.txt", "2"}});
    MakeZip(dir / "folders.zip", {{"deep/er/one.txt", "1"}, {"deep/", ""}});
    Unpacker unzip;
    ScriptedOps ops;

    EXPECT_FALSE(unzip.UnpackAll(dir / "empty.zip", dir / "d0", false, ops));
    EXPECT_FALSE(unzip.UnpackAll(dir / "missing.zip", dir / "d0", false, ops));
    EXPECT_FALSE(unzip.LastError().empty());
    EXPECT_FALSE(unzip.UnpackAll("", dir / "d0", true, ops));

    std::filesystem::create_directories(dir / "d1");
    EXPECT_TRUE(unzip.UnpackAll(dir / "one.zip", dir / "d1", false, ops));
    EXPECT_EQ(ReadFile(dir / "d1/one.txt"), "1");

    std::filesystem::create_directories(dir / "d2");
    EXPECT_FALSE(unzip.UnpackAll(dir / "two.zip", dir / "d2/", false, ops));
    EXPECT_EQ(FolderListing(dir / "d2"), (Entries{"first.txt", "second.txt"}));

    // Stored folders are not recreated and a folder entry is no file.
    std::filesystem::create_directories(dir / "d3");
    EXPECT_TRUE(unzip.UnpackAll(dir / "folders.zip", dir / "d3", false, ops));
    EXPECT_EQ(FolderListing(dir / "d3"), Entries{"one.txt"});
    EXPECT_TRUE(ops.questions.empty());
}

TEST(UnpackAll, OverwritePromptDeclinedKeepsTheOldFile) {
    ScratchDir dir;
    MakeZip(dir / "notes.zip", {{"notes.txt", "new content"}});
    WriteFile(dir / "dest/notes.txt", "old content");
    Unpacker unzip;
    ScriptedOps ops;
    ops.answers = {false};
    EXPECT_FALSE(unzip.UnpackAll(dir / "notes.zip", dir / "dest", false, ops));
    ASSERT_EQ(ops.questions.size(), 1u);
    EXPECT_EQ(ops.questions[0].text, "Replace existing file notes.txt?");
    EXPECT_EQ(ops.questions[0].title, "File Exists Alert");
    EXPECT_EQ(ReadFile(dir / "dest/notes.txt"), "old content");
    EXPECT_EQ(FolderListing(dir / "dest"), Entries{"notes.txt"});

    ops.answers = {true};
    EXPECT_TRUE(unzip.UnpackAll(dir / "notes.zip", dir / "dest", false, ops));
    EXPECT_EQ(ReadFile(dir / "dest/notes.txt"), "new content");
    EXPECT_EQ(FolderListing(dir / "dest"), Entries{"notes.txt"});
    EXPECT_EQ(ops.unexpectedQuestions, 0);
}

// A link at an entry's name is neither written through nor replaced: only a regular file ever is.
TEST(UnpackAll, NeverWritesThroughAPlantedLink) {
    ScratchDir dir;
    MakeZip(dir / "notes.zip", {{"notes.txt", "archive data"}, {"other.txt", "more"}});
    WriteFile(dir / "victim", "precious");
    std::filesystem::create_directory(dir / "dest");
    std::filesystem::create_symlink(dir / "victim", dir / "dest/notes.txt");
    std::filesystem::create_symlink(dir / "created-outside", dir / "dest/other.txt");

    Unpacker unzip;
    ScriptedOps ops;
    ops.answers = {true, true};
    EXPECT_FALSE(unzip.UnpackAll(dir / "notes.zip", dir / "dest", false, ops));
    EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    EXPECT_FALSE(Exists(dir / "created-outside"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "dest/notes.txt"), dir / "victim");
    EXPECT_EQ(std::filesystem::read_symlink(dir / "dest/other.txt"), dir / "created-outside");
    EXPECT_EQ(unzip.LastError(), dir / "dest/notes.txt is a symbolic link; the file of that name was not extracted.");
    EXPECT_EQ(unzip.Failures(), 2);
    EXPECT_TRUE(ops.questions.empty());
}

TEST(UnpackAll, RefusesEntryNamesThatCouldLeaveTheTargetFolder) {
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"../evil.txt", "e"},     {"/abs.txt", "a"},        {"C:/drive.txt", "c"},
        {"a\\..\\back.txt", "b"}, {"ctl\x01name.txt", "x"}, {"a/../../up.txt", "u"},
        {"./dot.txt", "d"},       {"a//empty.txt", "m"},    {"good.txt", "fine"},
    };
    MakeZip(dir / "slip.zip", hostile);
    std::filesystem::create_directories(dir / "base/dest");

    Unpacker unzip;
    ScriptedOps ops;
    // The good entry arrives, but entries were refused: the unpacking does not count as whole.
    EXPECT_FALSE(unzip.UnpackAll(dir / "slip.zip", dir / "base/dest", false, ops));
    EXPECT_EQ(FolderListing(dir / "base/dest"), Entries{"good.txt"});
    EXPECT_EQ(FolderListing(dir / "base"), Entries{"dest"});
    ASSERT_EQ(ops.log.size(), hostile.size() - 1);
    EXPECT_EQ(ops.log[0], "Skipped unsafe archive entry: ../evil.txt");
    EXPECT_EQ(ops.log[4], "Skipped unsafe archive entry: ctl\\x01name.txt");

    // One entry at a time, as the virtual drive window extracts.
    unzip.SetArchiveName(dir / "slip.zip");
    ASSERT_TRUE(unzip.ReadDirectory());
    ASSERT_EQ(unzip.Directory().size(), hostile.size());
    for (std::size_t i = 0; i + 1 < hostile.size(); ++i) {
        EXPECT_EQ(unzip.Directory()[i].name, hostile[i].first);
        EXPECT_FALSE(unzip.ExtractEntry(static_cast<int>(i), dir / "base/dest", ops)) << hostile[i].first;
    }
    unzip.CloseArchive();
    EXPECT_TRUE(unzip.Directory().empty());
    EXPECT_EQ(FolderListing(dir / "base/dest"), Entries{"good.txt"});
    EXPECT_EQ(FolderListing(dir / "base"), Entries{"dest"});
}

TEST(UnpackAll, EmbeddedNulCannotShortenAName) {
    ScratchDir dir;
    MakeZip(dir / "nul.zip", {{"abXcd.txt", "data"}});
    std::string bytes = ReadFile(dir / "nul.zip");
    for (std::size_t at = bytes.find("abXcd.txt"); at != std::string::npos; at = bytes.find("abXcd.txt", at + 1)) {
        bytes[at + 2] = '\0';
    }
    WriteFile(dir / "nul.zip", bytes);
    std::filesystem::create_directory(dir / "dest");
    Unpacker unzip;
    ScriptedOps ops;
    // libzip reads an embedded NUL as a space: the name keeps its whole length.
    EXPECT_TRUE(unzip.UnpackAll(dir / "nul.zip", dir / "dest", false, ops));
    EXPECT_EQ(FolderListing(dir / "dest"), Entries{"ab cd.txt"});
}

TEST(UnpackAll, DamagedArchiveLeavesNothingBehind) {
    ScratchDir dir;
    const std::string content = testing::RandomString(200'000, 5);
    WriteFile(dir / "data.bin", content);
    Packer zip;
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackFile(dir / "data.bin", dir / "data.zip", false, ops));
    std::string bytes = PackedBytes(zip, false);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    std::filesystem::create_directory(dir / "dest");
    WriteFile(dir / "bad.zip", bytes);
    WriteFile(dir / "cut.zip", bytes.substr(0, bytes.size() / 2));

    Unpacker unzip;
    EXPECT_FALSE(unzip.UnpackAll(dir / "bad.zip", dir / "dest", false, ops));
    EXPECT_FALSE(unzip.LastError().empty());
    EXPECT_FALSE(unzip.UnpackAll(dir / "cut.zip", dir / "dest", false, ops));
    unzip.OpenUnpackStream();
    ASSERT_TRUE(unzip.WriteUnpackStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(unzip.UnpackAll("", dir / "dest", true, ops));
    EXPECT_TRUE(FolderListing(dir / "dest").empty());
}

TEST(UnpackStream, WritesAndReadsAcrossFragments) {
    const std::string data = testing::RandomString((5 << 20) / 2 + 17, 9);
    Unpacker unzip;
    EXPECT_FALSE(unzip.WriteUnpackStream(reinterpret_cast<const uint8_t*>(data.data()), 1));
    unzip.OpenUnpackStream();
    EXPECT_TRUE(unzip.HasUnpackStream());
    for (std::size_t at = 0; at < data.size(); at += 10240) {
        const std::size_t piece = std::min<std::size_t>(10240, data.size() - at);
        ASSERT_TRUE(unzip.WriteUnpackStream(reinterpret_cast<const uint8_t*>(data.data()) + at, piece));
    }
    EXPECT_EQ(unzip.UnpackStreamSize(), static_cast<int64_t>(data.size()));
    for (int pass = 0; pass < 2; ++pass) {
        unzip.RewindUnpackStream();
        std::string back;
        std::vector<uint8_t> buffer(7777);
        std::size_t read = 0;
        while ((read = unzip.ReadUnpackStream(buffer.data(), buffer.size())) > 0) {
            back.append(reinterpret_cast<const char*>(buffer.data()), read);
        }
        EXPECT_EQ(back, data);
    }
    unzip.CloseUnpackStream();
    EXPECT_FALSE(unzip.HasUnpackStream());
    EXPECT_EQ(unzip.UnpackStreamSize(), 0);
}

TEST(InfoZip, OurArchivesPassUnzipAndListTheExpectedEntries) {
    if (!Exists("/usr/bin/unzip")) {
        GTEST_SKIP() << "unzip is not installed";
    }
    ScratchDir dir;
    WriteFile(dir / "root/a/x.txt", testing::SampleText(50'000, 1));
    WriteFile(dir / "root/b.txt", "");
    WriteFile(dir / "root/.hidden", "h");
    Packer zip;
    ScriptedOps ops;
    const Entries list = {"a/x.txt", "b.txt", ".hidden"};
    ASSERT_TRUE(zip.PackList(list, dir / "set.$$rm", dir / "root/", false, ops));
    WriteFile(dir / "disk.zip", PackedBytes(zip, false));
    ASSERT_TRUE(zip.PackList(list, dir / "ignored.$$rm", dir / "root/", true, ops));
    WriteFile(dir / "memory.zip", PackedBytes(zip, true));

    for (const std::string& archive : {dir / "disk.zip", dir / "memory.zip"}) {
        SCOPED_TRACE(archive);
        const auto [testStatus, testOutput] = testing::RunCommand("/usr/bin/unzip -t " + testing::Quoted(archive));
        EXPECT_EQ(testStatus, 0) << testOutput;
        const auto [listStatus, listing] = testing::RunCommand("/usr/bin/unzip -Z1 " + testing::Quoted(archive));
        EXPECT_EQ(listStatus, 0);
        EXPECT_EQ(listing, "a/x.txt\nb.txt\n.hidden\n");
    }
}

TEST(InfoZip, ArchivesMadeByZipUnpack) {
    if (!Exists("/usr/bin/zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    ScratchDir dir;
    const std::string content = testing::SampleText(120'000, 4);
    WriteFile(dir / "src/report.txt", content);
    ASSERT_EQ(::chmod((dir / "src/report.txt").c_str(), 0640), 0);
    const auto [status, output] =
        testing::RunCommand("cd " + testing::Quoted(dir / "src") + " && /usr/bin/zip -q -9 ../report.zip report.txt");
    ASSERT_EQ(status, 0) << output;

    std::filesystem::create_directory(dir / "dest");
    Unpacker unzip;
    ScriptedOps ops;
    ASSERT_TRUE(unzip.UnpackAll(dir / "report.zip", dir / "dest", false, ops)) << unzip.LastError();
    EXPECT_EQ(ReadFile(dir / "dest/report.txt"), content);
    // The stored attributes come along: Unix permission bits and the modification time.
    struct stat original {};
    struct stat extracted {};
    ASSERT_EQ(::stat((dir / "src/report.txt").c_str(), &original), 0);
    ASSERT_EQ(::stat((dir / "dest/report.txt").c_str(), &extracted), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(extracted.st_mode & 0777, 0640u & ~mask);
    EXPECT_LE(std::abs(static_cast<long>(extracted.st_mtime - original.st_mtime)), 2L);
}

// Runs body in a child process and returns how far the child's peak resident size rose, in KiB,
// or -1 when body failed.
long PeakGrowthInChild(const std::function<bool()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        long growth = -1;
        if (body()) {
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            growth = after.ru_maxrss - before.ru_maxrss;
        }
        const bool written = ::write(pipeEnds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    long growth = -1;
    if (::read(pipeEnds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) {
        growth = -1;
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth;
}

TEST(OnDisk, PeakMemoryStaysLowWhateverTheSize) {
    ScratchDir dir;
    const int64_t size = int64_t{128} << 20;
    {
        const int fd = ::open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    std::filesystem::create_directory(dir / "dest");
    const long growth = PeakGrowthInChild([&] {
        Packer zip;
        Unpacker unzip;
        ScriptedOps ops;
        zip.SetPackLevel(1);
        return zip.PackFile(dir / "big.bin", dir / "big.$$rp", false, ops) &&
               unzip.UnpackAll(PackFilePath(zip), dir / "dest", false, ops) && FileSizeOf(dir / "dest/big.bin") == size;
    });
    ASSERT_GE(growth, 0) << "packing or unpacking failed";
    // Streaming keeps a few buffers; holding the file would cost its whole size.
    EXPECT_LT(growth, 32 * 1024) << "peak grew by " << growth << " KiB";
}

// An archive file is read in large windows: entries that start, end or straddle the edges of
// several windows come out whole, whichever order they are extracted in.
TEST(ExtractEntry, EntriesAcrossReadWindowsComeOutWhole) {
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> entries;
    for (uint32_t i = 0; i < 8; ++i) {
        // Random data stay as large in the archive: four big entries span more than three MiB.
        const std::size_t size = i % 2 == 0 ? 900'001 + i * 37'777 : 1 + i * 13;
        entries.emplace_back("e" + std::to_string(i) + ".bin", testing::RandomString(size, 100 + i));
    }
    MakeZip(dir / "set.zip", entries);
    ASSERT_GT(std::filesystem::file_size(dir / "set.zip"), 3u << 20);
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "last entry first" : "in directory order");
        const std::string dest = dir / (backwards ? "backwards" : "forwards");
        std::filesystem::create_directory(dest);
        Unpacker unzip;
        ScriptedOps ops;
        unzip.SetArchiveName(dir / "set.zip");
        ASSERT_TRUE(unzip.ReadDirectory()) << unzip.LastError();
        ASSERT_EQ(unzip.Directory().size(), entries.size());
        for (std::size_t n = 0; n < entries.size(); ++n) {
            const std::size_t i = backwards ? entries.size() - 1 - n : n;
            ASSERT_TRUE(unzip.ExtractEntry(static_cast<int>(i), dest, ops)) << unzip.LastError();
        }
        unzip.CloseArchive();
        for (const auto& [name, content] : entries) {
            EXPECT_TRUE(ReadFile(dest + "/" + name) == content) << name;
        }
    }
}

uint32_t Get32(const std::string& bytes, std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

void Put32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A small deflated or stored entry is read whole, but nothing it declares is taken on trust: a wrong
// CRC, damaged data or data longer than declared are refused with what libzip's stream says of them
// (its messages as they were before entries were read whole) and no file is left behind; so are data
// shorter than declared, which libzip refuses for stored entries and lets through for deflated ones,
// whose stream it checks by the CRC only.
TEST(ExtractEntry, DamagedSmallEntriesAreRefusedAsByTheStream) {
    std::string text;
    for (int i = 0; text.size() < 40'000; ++i) {
        text += "line " + std::to_string(i * 7919 % 1000) + " of a text that deflates well\n";
    }
    const std::string noise = testing::RandomString(40'000, 5);
    for (const auto& [content, method] : {std::pair{text, ZIP_CM_DEFLATE}, std::pair{noise, ZIP_CM_STORE}}) {
        SCOPED_TRACE(method == ZIP_CM_STORE ? "stored" : "deflated");
        ScratchDir dir;
        MakeZip(dir / "good.zip", {{"text.txt", content}}, method);
        const std::string good = ReadFile(dir / "good.zip");
        const std::size_t local = good.find("PK\x03\x04");
        const std::size_t central = good.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        ASSERT_EQ(ReadZipBytes(good).at(0).compression, method);
        const uint32_t compressedSize = Get32(good, central + 20);
        const std::size_t dataAt = local + 30 + 8; // "text.txt", no extra field in the local header
        // Each damage is written into the local and the central header alike.
        const auto withHeaderField = [&](std::size_t localOffset, std::size_t centralOffset, uint32_t value) {
            std::string bytes = good;
            Put32(bytes, local + localOffset, value);
            Put32(bytes, central + centralOffset, value);
            return bytes;
        };
        const auto withFlippedData = [&](std::size_t at) {
            std::string bytes = good;
            bytes[dataAt + at] = static_cast<char>(bytes[dataAt + at] ^ 0x10);
            return bytes;
        };
        const struct {
            const char* what;
            std::string bytes;
            std::string message;
        } cases[] = {
            {"CRC", withHeaderField(14, 16, Get32(good, central + 16) ^ 1), "text.txt: CRC error"},
            {"data", withFlippedData(compressedSize / 2), "text.txt: CRC error"},
            {"size smaller", withHeaderField(22, 24, static_cast<uint32_t>(content.size() - 1)),
             "text.txt: the data grow past the declared size of " + std::to_string(content.size() - 1) + " bytes"},
            // Stored data are as long as the entry says, or libzip refuses them.
            {"size larger", withHeaderField(22, 24, static_cast<uint32_t>(content.size() + 1)),
             method == ZIP_CM_STORE ? "text.txt: Zip archive inconsistent"
                                    : "text.txt: the data end before the declared size of " +
                                          std::to_string(content.size() + 1) + " bytes"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            WriteFile(dir / "bad.zip", c.bytes);
            const std::string dest = dir / c.what;
            std::filesystem::create_directory(dest);
            Unpacker unzip;
            ScriptedOps ops;
            EXPECT_FALSE(unzip.UnpackAll(dir / "bad.zip", dest, false, ops));
            const std::string error = unzip.LastError();
            EXPECT_EQ(error.substr(std::min(error.find("text.txt"), error.size())), c.message);
            EXPECT_TRUE(FolderListing(dest).empty());
        }
    }
}

// A file that does not fit after many small ones into the same folder is refused before it is
// written, with the free space as it is then.
TEST(ExtractEntry, AFileThatDoesNotFitIsRefusedAfterManySmallOnes) {
    if (!testing::PrivateMountsAvailable()) {
        GTEST_SKIP() << "needs a small tmpfs of its own";
    }
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 6; ++i) {
        entries.emplace_back("small" + std::to_string(i), std::string(1000, 's'));
    }
    entries.emplace_back("big.bin", std::string(50'000, 'b'));
    MakeZip(dir / "set.zip", entries);
    std::filesystem::create_directory(dir / "dest");
    const testing::FailingDestination small(dir / "dest", testing::DestinationKind::Fills);
    ASSERT_TRUE(small.Mounted());
    Unpacker unzip;
    ScriptedOps ops;
    unzip.SetArchiveName(dir / "set.zip");
    ASSERT_TRUE(unzip.ReadDirectory()) << unzip.LastError();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(unzip.ExtractEntry(i, dir / "dest", ops)) << unzip.LastError();
    }
    // The tmpfs holds 16 pages of 4 KiB: the six small files take one each, ten are left.
    EXPECT_FALSE(unzip.ExtractEntry(6, dir / "dest", ops));
    EXPECT_EQ(unzip.LastError(), dir / "dest/big.bin: not enough free space (50000 bytes needed, 40960 free)");
    EXPECT_FALSE(Exists(dir / "dest/big.bin"));
    unzip.CloseArchive();
}

// A write that fails part-way (a file size limit stands in for a full disk) ends what was being
// written, with or without files that have no name: nothing under the final name, no hidden file,
// no descriptor still open on it, and the system's reason in the message.
TEST(WriteFails, NothingHalfWrittenStays) {
    constexpr rlim_t kLimit = 64 * 1024;
    const std::string data = testing::RandomString(1 << 20, 21);
    for (const bool packing : {false, true}) {
        for (const bool nameless : {true, false}) {
            SCOPED_TRACE(std::string(packing ? "packing" : "extracting") + (nameless ? ", no name" : ", hidden file"));
            ScratchDir dir;
            WriteFile(dir / "src/data.bin", data);
            MakeZip(dir / "data.zip", {{"data.bin", data}});
            std::filesystem::create_directory(dir / "dest");
            const std::string dest = dir / "dest/";
            // Each line of the child's report: the result, what is still open in dest, the message.
            const std::string report = ReportFromLimitedChild(kLimit, [&] {
                UseNamelessFiles(nameless);
                ScriptedOps ops;
                Packer zip;
                Unpacker unzip;
                const bool done = packing ? zip.PackFile(dir / "src/data.bin", dest + "data.$$rp", false, ops)
                                          : unzip.UnpackAll(dir / "data.zip", dest, false, ops);
                const int open = std::max(testing::OutputDescriptorIn(::getpid(), dest), zip.PackFileDescriptor());
                return std::string(done ? "done" : "failed") + "\n" + std::to_string(open) + "\n" +
                       (packing ? zip.LastError() : unzip.LastError());
            });
            const std::string expected =
                packing ? "Can't write " + dest + "data.$$rp: File too large" : dest + "data.bin: File too large";
            EXPECT_EQ(report, "failed\n-1\n" + expected);
            EXPECT_EQ(FolderListing(dest), Entries{});
        }
    }
}

// More than 4 GiB goes through the ZIP64 extensions. Minutes of work and gigabytes of disk:
// run with TARNWICK_BIG_TESTS=1.
TEST(OnDisk, BeyondFourGiB) {
    if (std::getenv("TARNWICK_BIG_TESTS") == nullptr) {
        GTEST_SKIP() << "set TARNWICK_BIG_TESTS=1 to run";
    }
    ScratchDir dir;
    const int64_t size = (int64_t{4} << 30) + 12345;
    {
        const int fd = ::open((dir / "huge.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
        ::close(fd);
    }
    // A small file after the huge one.
    WriteFile(dir / "small.txt", "after the huge one");
    Packer zip;
    zip.SetPackLevel(1);
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackList(Entries{"huge.bin", "small.txt"}, dir / "huge.$$rp", dir.Path(), false, ops))
        << zip.LastError();
    Unpacker unzip;
    unzip.SetArchiveName(PackFilePath(zip));
    ASSERT_TRUE(unzip.ReadDirectory());
    ASSERT_EQ(unzip.Directory().size(), 2u);
    EXPECT_EQ(unzip.Directory()[0].size, size);
    unzip.CloseArchive();
    // Another reader finds both entries where they are, and the small one whole.
    WriteFile(dir / "huge.zip", PackedBytes(zip, false));
    const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print([(i.filename, i.file_size) for i in z.infolist()], z.read('small.txt').decode())
)";
    const auto read = testing::RunProcess("/usr/bin/python3", {"-c", script, dir / "huge.zip"}, dir.Path());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "[('huge.bin', " + std::to_string(size) + "), ('small.txt', 18)] after the huge one\n");
    std::filesystem::remove(dir / "huge.zip");
    std::filesystem::create_directory(dir / "dest");
    ASSERT_TRUE(unzip.UnpackAll(PackFilePath(zip), dir / "dest", false, ops)) << unzip.LastError();
    EXPECT_EQ(FileSizeOf(dir / "dest/huge.bin"), size);
    std::string tail(3, '\0');
    const int fd = ::open((dir / "dest/huge.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, tail.data(), 3, size - 3), 3);
    ::close(fd);
    EXPECT_EQ(tail, "end");
}

TEST(FileSizeOf, SizesInSixtyFourBits) {
    ScratchDir dir;
    WriteFile(dir / "five.txt", "12345");
    EXPECT_EQ(FileSizeOf(dir / "five.txt"), 5);
    EXPECT_EQ(FileSizeOf(dir / "missing.txt"), 0);
    EXPECT_EQ(FileSizeOf(dir.Folder()), 0);
    EXPECT_EQ(FileSizeOf(""), 0);
    const int fd = ::open((dir / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const int64_t big = (int64_t{5} << 30) + 3;
    ASSERT_EQ(::ftruncate(fd, big), 0);
    ::close(fd);
    EXPECT_EQ(FileSizeOf(dir / "sparse.bin"), big);
}

TEST(CurrentDir, SaveAndRestore) {
    ScratchDir dir;
    std::filesystem::current_path(dir.Folder());
    SaveCurrentDir();
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::current_path(dir / "elsewhere");
    EXPECT_TRUE(RestoreCurrentDir());
    EXPECT_EQ(std::filesystem::current_path().string(), dir.Path());
}

// How many descriptors of this process are open on the file at path.
int DescriptorsOn(const std::string& path) {
    const std::string target = std::filesystem::canonical(path).string();
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored).string() == target) {
            ++count;
        }
    }
    return count;
}

// The files of a set are compressed ahead on worker threads, a large one in pieces joined into one
// stream: the archive is the same byte for byte whatever the number of workers, and Info-ZIP and
// Python read back every file with the header fields libzip's own Deflate writes (version 2.0
// needed; general purpose bits 1-2: 2 for the fast levels, 1 for the best).
TEST(Workers, TheArchiveIsTheSameWhateverTheirNumberAndReadsBackWhole) {
    if (!Exists("/usr/bin/unzip") || !Exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs unzip and python3";
    }
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a/small.txt", testing::SampleText(3'000, 1)},
        {"a/empty", ""},
        {"a/b/noise.bin", testing::RandomString(200'000, 2)},
        // Past the size a file is compressed whole at, and not a whole number of pieces.
        {"big.txt",
         testing::SampleText(2'500'000, 3) + testing::RandomString(300'000, 4) + testing::SampleText(1'700'000, 5)},
        {"b/one.txt", "x"},
        {"b/medium.txt", testing::SampleText(600'000, 6)},
    };
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
        WriteFile(dir / ("root/" + name), content);
        names.push_back(name);
    }
    // Enough small files that the workers start on the first of them while the last are still added.
    for (int i = 0; i < 700; ++i) {
        const std::string name = "many/f" + std::to_string(i);
        WriteFile(dir / ("root/" + name),
                  testing::SampleText(static_cast<std::size_t>(i % 50) * 40, static_cast<unsigned>(i)));
        names.push_back(name);
    }
    for (const int level : {1, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<std::string> archives;
        for (const int workers : {1, 2, 3}) {
            Packer zip;
            zip.SetPackLevel(level);
            zip.SetCompressionWorkers(workers);
            ScriptedOps ops;
            ASSERT_TRUE(zip.PackList(names, dir / "set.$$rm", dir / "root/", false, ops)) << zip.LastError();
            archives.push_back(PackedBytes(zip, false));
        }
        EXPECT_EQ(archives[0], archives[1]) << "one and two workers";
        EXPECT_EQ(archives[0], archives[2]) << "one and three workers";
        WriteFile(dir / "set.zip", archives[0]);
        const auto [testStatus, testOutput] =
            testing::RunCommand("/usr/bin/unzip -t " + testing::Quoted(dir / "set.zip"));
        EXPECT_EQ(testStatus, 0) << testOutput;
        // Each entry: its name, whether it holds the file's bytes, whether its Deflate stream ends
        // with a final block and nothing after it, method, version needed, flags.
        const std::string script = R"(
import struct, sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], 'rb').read()
for i in z.infolist():
    same = z.read(i) == open(sys.argv[2] + i.filename, 'rb').read()
    name_length, extra_length = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])
    start = i.header_offset + 30 + name_length + extra_length
    stream = zlib.decompressobj(-15)
    stream.decompress(raw[start:start + i.compress_size])
    ends = stream.eof and not stream.unused_data
    print(i.filename, same, ends, i.compress_type, i.extract_version, i.flag_bits)
)";
        const auto read =
            testing::RunProcess("/usr/bin/python3", {"-c", script, dir / "set.zip", dir / "root/"}, dir.Path());
        ASSERT_EQ(read.status, 0) << read.err;
        const std::string flags = level == 1 ? "4" : "2";
        std::string expected;
        for (const std::string& name : names) {
            expected += name + " True True 8 20 " + flags + "\n";
        }
        EXPECT_EQ(read.out, expected);
    }
}

// A file that cannot be read fails the pack with the same words whichever worker read it, and every
// worker has stopped (none holds the file open) when the packer returns: a read error (the start of this process's own
// memory gives EIO), a file cut before the workers reached its end (they read at most a few MiB ahead of the archive),
// and a cancel.
TEST(Workers, ReadFailuresAndCancelSurfaceAndStopTheWorkers) {
    ScratchDir dir;
    const std::string big = dir / "big.bin";
    const struct {
        const char* name;
        std::string source;
        bool cut;
        int cancelAfterPumps;
        std::string error;
    } rows[] = {
        {"read error", "/proc/self/mem", false, -1, "Can't read /proc/self/mem: Input/output error"},
        {"cut", big, true, -1, "File " + big + " was cut while it was read"},
        {"cancel", big, false, 1, kUserAbortedOperation},
    };
    for (const auto& row : rows) {
        for (const int workers : {1, 2}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(workers) + " workers");
            WriteFile(big, testing::RandomString(24 << 20, 9));
            Packer zip;
            zip.SetPackLevel(1);
            zip.SetCompressionWorkers(workers);
            ScriptedOps ops;
            ops.cancelAfterPumps = row.cancelAfterPumps;
            bool cut = false;
            // Once the archive is being written: the file is open.
            ops.onPump = [&] {
                if (row.cut && !cut && ops.progress > 0) {
                    cut = ::truncate(big.c_str(), 1 << 20) == 0;
                }
            };
            EXPECT_FALSE(zip.PackFile(row.source, dir / "big.$$rp", false, ops));
            EXPECT_EQ(zip.LastError(), row.error);
            EXPECT_EQ(zip.WasAborted(), row.cancelAfterPumps > 0);
            EXPECT_EQ(cut, row.cut);
            EXPECT_EQ(zip.PackFileDescriptor(), -1);
            EXPECT_EQ(DescriptorsOn(row.source), 0);
        }
    }
}

// Bytes this process has read through read(2) and its kin so far.
uint64_t BytesReadByThisProcess() {
    const std::string io = ReadFile("/proc/self/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Every byte of a large file is read once: a piece's dictionary is taken from the piece before it, not
// read again from the file (which, read twice while it changes, would give a stream that is not the
// data its CRC covers).
TEST(Workers, EveryByteOfALargeFileIsReadOnce) {
    ScratchDir dir;
    const std::string big = dir / "big.txt";
    const std::string content = testing::SampleText(9'000'000, 11) + testing::RandomString(700'001, 12);
    WriteFile(big, content);
    for (const int workers : {1, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Packer zip;
        zip.SetPackLevel(9);
        zip.SetCompressionWorkers(workers);
        ScriptedOps ops;
        const uint64_t before = BytesReadByThisProcess();
        ASSERT_TRUE(zip.PackFile(big, dir / "big.$$rp", true, ops)) << zip.LastError();
        const uint64_t read = BytesReadByThisProcess() - before;
        // The file, and the one read of /proc/self/io that came between.
        EXPECT_GE(read, content.size());
        EXPECT_LT(read, content.size() + 4096);
        const auto entries = ReadZipBytes(PackedBytes(zip, true));
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries[0].content, content);
    }
}

// Waits until the system clock that stamps a file's change time has passed the change time of path, so
// that any later change gives it another one even where the stamps are coarse.
void WaitForTheChangeClockPast(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    for (timespec now{};;) {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
            return;
        }
        ::sched_yield();
    }
}

// A file written or grown once its packing has begun (the workers read at most a few MiB ahead of the
// archive, so its end is still unread) is stored as it was read, its entry reading back through its CRC,
// and named in the log as a file that changed; a file left alone is not.
TEST(Workers, AFileChangedWhileItIsPackedIsStoredAsReadAndNamed) {
    if (!Exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs python3";
    }
    ScratchDir dir;
    const std::string big = dir / "big.bin";
    const std::string changedLine =
        "File " + big + " changed while it was packed; the stored copy may mix old and new contents.";
    const struct {
        const char* name;
        std::function<bool(int)> change;
    } rows[] = {
        {"left alone", nullptr},
        {"rewritten in place", [](int fd) { return ::pwrite(fd, "changed", 7, (24 << 20) - 100) == 7; }},
        {"rewritten at its start", [](int fd) { return ::pwrite(fd, "changed", 7, 0) == 7; }},
        {"appended to", [](int fd) { return ::pwrite(fd, "more", 4, 24 << 20) == 4; }},
    };
    for (const auto& row : rows) {
        for (const int workers : {1, 2}) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(workers) + " workers");
            WriteFile(big, testing::RandomString(24 << 20, 9));
            WaitForTheChangeClockPast(big);
            Packer zip;
            zip.SetPackLevel(1);
            zip.SetCompressionWorkers(workers);
            ScriptedOps ops;
            bool changed = false;
            ops.onPump = [&] {
                if (row.change && !changed && ops.progress > 0) {
                    const int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
                    changed = row.change(fd);
                    ::close(fd);
                }
            };
            ASSERT_TRUE(zip.PackFile(big, dir / "big.$$rp", false, ops)) << zip.LastError();
            EXPECT_EQ(changed, row.change != nullptr);
            EXPECT_EQ(zip.ChangedCount(), changed ? 1 : 0);
            EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), changedLine), changed ? 1 : 0);
            WriteFile(dir / "big.zip", PackedBytes(zip, false));
            const auto check = testing::RunProcess(
                "/usr/bin/python3",
                {"-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())", dir / "big.zip"},
                dir.Path());
            EXPECT_EQ(check.out, "None\n") << check.err;
        }
    }
}

// A file of a set that was there when the set was listed but cannot be opened when its turn comes (here:
// not readable by the user packing) is left out with its reason and counted like any other file that
// cannot be packed; the files before and after it are packed.
TEST(PackList, AFileThatCannotBeOpenedIsLeftOutAndTheRestPacked) {
    ScratchDir dir;
    for (const char* name : {"root/a.txt", "root/b.txt", "root/c.txt"}) {
        WriteFile(dir / name, name);
    }
    // Searchable by nobody (whose group stays root's).
    const auto searchable =
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec;
    std::filesystem::permissions(dir.Path(), searchable);
    std::filesystem::permissions(dir / "root", searchable);
    std::filesystem::permissions(dir / "root/b.txt", std::filesystem::perms::none);
    for (const int workers : {1, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Packer zip;
        zip.SetCompressionWorkers(workers);
        ScriptedOps ops;
        bool packed = false;
        {
            testing::ActingAsNobody nobody;
            packed = zip.PackList({"a.txt", "b.txt", "c.txt"}, dir / "set.$$rm", dir / "root/", true, ops);
        }
        ASSERT_TRUE(packed) << zip.LastError();
        EXPECT_EQ(zip.SkippedCount(), 1);
        EXPECT_EQ(ops.log, Entries{"Can't pack " + dir / "root/b.txt" + ": Permission denied"});
        EXPECT_EQ(zip.ArchiveEntryNames(), (Entries{"a.txt", "c.txt"}));
        EXPECT_EQ(EntryNames(ReadZipBytes(PackedBytes(zip, true))), (Entries{"a.txt", "c.txt"}));
    }
}

// Each file's permission bits are stored as zip -r stores them (Unix attributes of a regular file, made
// by Unix), set-id and sticky bits left out, and extraction gives them back within the umask: a 0600
// file is 0600 again, a script keeps its execute bits.
TEST(PackList, PermissionBitsSurviveASet) {
    if (!Exists("/usr/bin/python3")) {
        GTEST_SKIP() << "needs python3";
    }
    ScratchDir dir;
    const std::pair<const char*, mode_t> files[] = {
        {"private.txt", 0600}, {"script.sh", 0755}, {"shared.txt", 0640}, {"setuid", 04755}, {"sticky", 01644}};
    std::vector<std::string> names;
    for (const auto& [name, mode] : files) {
        WriteFile(dir / ("root/" + std::string(name)), name);
        ASSERT_EQ(::chmod((dir / ("root/" + std::string(name))).c_str(), mode), 0);
        names.push_back(name);
    }
    Packer zip;
    ScriptedOps ops;
    ASSERT_TRUE(zip.PackList(names, dir / "set.$$rm", dir / "root/", true, ops)) << zip.LastError();
    WriteFile(dir / "set.zip", PackedBytes(zip, true));
    const auto listed = testing::RunProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.create_system, "
         "oct(i.external_attr >> 16))",
         dir / "set.zip"},
        dir.Path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "private.txt 3 0o100600\nscript.sh 3 0o100755\nshared.txt 3 0o100640\nsetuid 3 "
                          "0o100755\nsticky 3 0o100644\n");

    std::filesystem::create_directory(dir / "out");
    const mode_t was = ::umask(022);
    Unpacker unzip;
    unzip.SetArchiveName(dir / "set.zip");
    ASSERT_TRUE(unzip.ReadDirectory());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(unzip.ExtractEntry(i, dir / "out", ops)) << unzip.LastError();
    }
    unzip.CloseArchive();
    ::umask(was);
    const std::pair<const char*, mode_t> extracted[] = {
        {"private.txt", 0600}, {"script.sh", 0755}, {"shared.txt", 0640}, {"setuid", 0755}, {"sticky", 0644}};
    for (const auto& [name, mode] : extracted) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / ("out/" + std::string(name))).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

} // namespace
} // namespace tarnwick
