#include "base/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::TempDir;

// Outputs of many blocks, written in odd pieces across the writer thread's hand-offs with a header
// rewrite at the end, hold exactly the bytes written; on a disk and on tmpfs.
TEST(FileOutputDevice, LargeOutputsKeepEveryByte) {
    TempDir disk;
    std::vector<std::string> folders{disk.Folder()};
    if (DirectoryExists("/dev/shm/")) {
        folders.push_back("/dev/shm/");
    }
    const auto data = testing::PatternBytes(9 * kOutputBlockSize + 4321, 77);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        // The process id keeps parallel runs of the suite (two build trees) apart in the shared folder.
        const std::string path = folder + "tarnwick-files-test-" + std::to_string(::getpid()) + ".bin";
        auto device = FileOutputDevice::Create(path);
        ASSERT_TRUE(device);
        EXPECT_FALSE(FileExists(path)) << "nothing appears under the final name before Commit";
        std::size_t step = 1;
        for (std::size_t off = 0; off < data.size(); off += step, step = step * 7 % 1000003 + 13) {
            ASSERT_TRUE(device->Write(data.data() + off, std::min(step, data.size() - off)));
        }
        const uint8_t header[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(device->WriteAt(0, header, sizeof header));
        ASSERT_TRUE(device->Close());
        ASSERT_EQ(device->Commit(), CommitResult::Committed);
        auto expected = data;
        std::copy(std::begin(header), std::end(header), expected.begin());
        EXPECT_TRUE(testing::ReadFile(path) == expected);
        EXPECT_TRUE(RemoveFile(path));
    }
}

TEST(FileOutputDevice, DiscardLeavesNothing) {
    TempDir dir;
    {
        auto device = FileOutputDevice::Create(dir / "out.bin");
        ASSERT_TRUE(device);
        const auto data = testing::RandomBytes(100000, 1);
        ASSERT_TRUE(device->Write(data.data(), data.size()));
        EXPECT_LE(dir.Entries().size(), 1u) << "a pending file has no name, or a hidden one";
        device->Discard();
    }
    EXPECT_TRUE(dir.Entries().empty());
    // Dropping a device without Commit discards it too.
    { auto device = FileOutputDevice::Create(dir / "out.bin"); }
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(FileOutputDevice, CommitReplacesAnExistingFileOnlyAtTheEnd) {
    TempDir dir;
    testing::WriteFile(dir / "out.bin", {9, 9, 9});
    auto device = FileOutputDevice::Create(dir / "out.bin", IdentityOf(dir / "out.bin"));
    ASSERT_TRUE(device);
    const uint8_t bytes[] = {1, 2};
    ASSERT_TRUE(device->Write(bytes, 2));
    EXPECT_EQ(testing::ReadFile(dir / "out.bin"), (std::vector<uint8_t>{9, 9, 9}));
    ASSERT_EQ(device->Commit(), CommitResult::Committed);
    EXPECT_EQ(testing::ReadFile(dir / "out.bin"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A replacement keeps the permissions of the file it replaces, as cp does, and a new file gets
// them from the umask; where files without a name are not available, the hidden file is
// owner-only all along.
TEST(FileOutputDevice, AReplacementKeepsTheModeOfTheFileItReplaces) {
    struct NamelessAgain {
        ~NamelessAgain() { UseNamelessFiles(true); }
    } restore;
    const mode_t mask = ::umask(022);
    for (const bool nameless : {true, false}) {
        SCOPED_TRACE(nameless ? "nameless" : "hidden");
        UseNamelessFiles(nameless);
        TempDir dir;
        testing::WriteFile(dir / "old.bin", {9, 9});
        ASSERT_EQ(::chmod((dir / "old.bin").c_str(), 0604), 0);
        auto replacing = FileOutputDevice::Create(dir / "old.bin", IdentityOf(dir / "old.bin"));
        auto fresh = FileOutputDevice::Create(dir / "new.bin");
        ASSERT_TRUE(replacing && fresh);
        const uint8_t bytes[] = {1, 2, 3};
        ASSERT_TRUE(replacing->Write(bytes, 3) && fresh->Write(bytes, 3));
        if (!nameless) {
            EXPECT_EQ(ModeOf(replacing->TempPath()), 0600u);
        }
        ASSERT_EQ(replacing->Commit(), CommitResult::Committed);
        ASSERT_EQ(fresh->Commit(), CommitResult::Committed);
        EXPECT_EQ(ModeOf(dir / "old.bin"), 0604u);
        EXPECT_EQ(ModeOf(dir / "new.bin"), 0644u);
        EXPECT_EQ(testing::ReadFile(dir / "old.bin"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"new.bin", "old.bin"}));
    }
    ::umask(mask);
}

// The hidden names a run gives its files are told from the names of other hidden files.
TEST(LeftoversIn, NamesOnlyTheHiddenFilesOfRuns) {
    TempDir dir;
    const std::vector<std::string> names{
        ".a.bin.0a1b2c3d.part",
        ".x.mox.zzzzzzzz.part",
        ".a.bin.0A1B2C3D.part",
        ".a.bin.0a1b2c3.part",
        "a.bin.0a1b2c3d.part",
        ".a.bin.0a1b2c3d.partx",
        ".bashrc",
        "..0a1b2c3d.part",
    };
    for (const auto& name : names) {
        testing::WriteFile(dir / name, {1});
    }
    OutputFolder folder;
    ASSERT_TRUE(folder.Open(dir.Folder()));
    EXPECT_EQ(LeftoversIn(folder), (std::vector<std::string>{".a.bin.0a1b2c3d.part", ".x.mox.zzzzzzzz.part"}));
    EXPECT_EQ(folder.Path(), dir.Folder());
}

TEST(BufferedReader, ReadsInAnyPieceSize) {
    TempDir dir;
    const auto data = testing::RandomBytes(3 * kIoBlockSize + 17, 5);
    testing::WriteFile(dir / "in.bin", data);
    BufferedReader reader;
    ASSERT_TRUE(reader.Open(dir / "in.bin"));
    std::vector<uint8_t> back(data.size() + 10);
    std::size_t off = 0;
    for (std::size_t step = 1; off < back.size();) {
        const std::size_t got = reader.Read(back.data() + off, std::min(step, back.size() - off));
        if (got == 0) {
            break;
        }
        off += got;
        step = step * 5 % (2 * kIoBlockSize) + 1;
    }
    back.resize(off);
    EXPECT_TRUE(back == data);
    EXPECT_FALSE(reader.Open(dir.Folder())) << "a folder is not a file to read";
}

// Reading into several pieces at once takes up where single reads left off (bytes the reader has
// buffered first) and ends short only at the end of the file; a file cut after opening is a failure.
TEST(BufferedReader, ReadsIntoPiecesBetweenSingleReads) {
    TempDir dir;
    const auto data = testing::RandomBytes(3 * kIoBlockSize + 17, 9);
    testing::WriteFile(dir / "in.bin", data);
    BufferedReader reader;
    ASSERT_TRUE(reader.Open(dir / "in.bin"));
    std::vector<uint8_t> back(data.size() + 100000);
    std::size_t off = 0;
    for (std::size_t round = 1;; ++round) {
        // A single read of an odd size, then pieces of sizes that do not add up to a block, one empty.
        off += reader.Read(back.data() + off, std::min(round * 4099 % 70001, back.size() - off));
        std::vector<iovec> pieces;
        std::size_t asked = 0;
        for (const std::size_t size : {std::size_t{8160}, std::size_t{0}, round * 1237 % 9000, std::size_t{70000}}) {
            const std::size_t take = std::min(size, back.size() - off - asked);
            pieces.push_back({back.data() + off + asked, take});
            asked += take;
        }
        const std::size_t got = reader.ReadPieces(pieces);
        off += got;
        if (got < asked) {
            EXPECT_EQ(off, data.size()) << "short only at the end";
            break;
        }
        ASSERT_LT(round, 1000u);
    }
    back.resize(off);
    EXPECT_TRUE(back == data);
    EXPECT_FALSE(reader.Failed());
    uint8_t more = 0;
    const iovec after{&more, 1};
    EXPECT_EQ(reader.ReadPieces({&after, 1}), 0u);

    ASSERT_TRUE(reader.Open(dir / "in.bin"));
    ASSERT_EQ(::truncate((dir / "in.bin").c_str(), 5000), 0);
    std::vector<uint8_t> cut(20000);
    const iovec whole{cut.data(), cut.size()};
    EXPECT_EQ(reader.ReadPieces({&whole, 1}), 5000u);
    EXPECT_TRUE(reader.Failed()) << "the file ended before the size it had when it was opened";
}

// A file may grow after it was opened (a log, a download): the reader, whose buffer is sized by the
// file's size at opening, reads on to the end, however small the file was. Empty files included.
TEST(BufferedReader, ReadsWhatAFileGrewByAfterOpening) {
    struct Case {
        std::size_t atOpening;
        std::size_t added;
    };
    const Case cases[] = {{0, 0}, {0, 100}, {1, 200000}, {65535, 2}, {65537, 70000}, {kIoBlockSize + 17, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atOpening) + " + " + std::to_string(c.added));
        TempDir dir;
        const auto data = testing::RandomBytes(c.atOpening + c.added, 7);
        testing::WriteFile(dir / "in.bin", {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.atOpening)});
        BufferedReader reader;
        ASSERT_TRUE(reader.Open(dir / "in.bin"));
        FILE* file = std::fopen((dir / "in.bin").c_str(), "ab");
        ASSERT_NE(file, nullptr);
        if (c.added > 0) {
            ASSERT_EQ(std::fwrite(data.data() + c.atOpening, 1, c.added, file), c.added);
        }
        ASSERT_EQ(std::fclose(file), 0);

        std::vector<uint8_t> back(data.size() + 1);
        std::size_t off = 0;
        while (const std::size_t got = reader.Read(back.data() + off, std::min<std::size_t>(4099, back.size() - off))) {
            off += got;
        }
        back.resize(off);
        EXPECT_TRUE(back == data);
        EXPECT_FALSE(reader.Failed());
    }
}

} // namespace
} // namespace tarnwick
