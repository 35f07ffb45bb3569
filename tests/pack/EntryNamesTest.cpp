/*
 * Tests the entry-name helpers of the pack module. These gather the distinct folder parts of
 * archive entries into a list held as module state, judge whether a stored name is safe, derive
 * the name the packer stores for a listed path, and split a name into its folder and file parts.
 * Because the path list outlives each call, the fixture clears it before and after every test.
 * Each call to CollectArchivePaths replaces the list rather than adding to it.
 */
#include "pack/EntryNames.h"
#include "pack/Packer.h"
#include "tests/pack/PackTestSupport.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Entries = std::vector<std::string>;

// Clears the shared archive path list on both sides of each test, so no test sees folders left by
// another.
class ArchivePathsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearArchivePaths(); }
    void TearDown() override { ClearArchivePaths(); }
};

TEST_F(ArchivePathsTest, LongestFirstWithOneOfTwoNeighboursRemoved) {
    // The second round collects the same entries again and still gets two folders, not four, so
    // collecting replaces the list. Here "a/b/" is longer and comes before "a/".
    for (int round = 0; round < 2; ++round) {
        CollectArchivePaths(Entries{"a/b/one.txt", "a/two.txt", "a/b/three.txt"});
        EXPECT_EQ(ArchivePaths(), (Entries{"a/b/", "a/"}));
        EXPECT_EQ(ArchivePathsCount(), 2);
    }
}

// Each folder once, whatever lies between its mentions (a second "Deleting dir" line would report a
// folder that was just removed as one that can't be), longest first, folders of one length in the
// order of their first mention.
TEST_F(ArchivePathsTest, EachFolderOnceDeepestFirst) {
    // Each case runs in turn without a clear between them. The expected lists only hold because
    // each collection starts afresh.
    const struct {
        Entries entries;
        Entries paths;
    } cases[] = {
        {{"x/1", "y/1", "x/2"}, {"x/", "y/"}},
        {{"a/1", "bb/1", "a/2", "bb/2", "a/3"}, {"bb/", "a/"}},
        // Entries without a folder give one empty item, which sorts last.
        {{"top.txt", "p/q/r.txt", "other.txt", "p/s.txt"}, {"p/q/", "p/", ""}},
        {{"c/d/1", "b/2", "c/3", "a/e/4", "c/d/5"}, {"c/d/", "a/e/", "b/", "c/"}},
        {{}, {}},
    };
    // In the fourth case, "c/d/" and "a/e/" have the same length, and "c/d/" is mentioned first.
    // Likewise "b/" comes before "c/", and "c/" appears once although it is mentioned three times.
    for (const auto& c : cases) {
        CollectArchivePaths(c.entries);
        EXPECT_EQ(ArchivePaths(), c.paths);
    }
    ClearArchivePaths();
    EXPECT_TRUE(ArchivePaths().empty());
}

TEST_F(ArchivePathsTest, CollectsFromThePackersLastArchive) {
    testing::ScratchDir dir;
    testing::WriteFile(dir / "root/a/b/x.txt", "x");
    testing::WriteFile(dir / "root/a/y.txt", "y");
    testing::WriteFile(dir / "root/a/b/z.txt", "z");
    Packer zip;
    testing::ScriptedOps ops;
    // The three files are packed under root with their folder paths stored.
    // CollectArchivePaths(zip) then takes its entries from the packer's last archive.
    ASSERT_TRUE(zip.PackList(Entries{"a/b/x.txt", "a/y.txt", "a/b/z.txt"}, "", dir / "root/", true, ops));
    CollectArchivePaths(zip);
    EXPECT_EQ(ArchivePaths(), (Entries{"a/b/", "a/"}));
}

TEST(EntryNames, SafeAndUnsafeStoredNames) {
    // Safe names may contain dots that do not make up a whole "." or ".." segment. Unsafe names:
    // empty, absolute, "." or ".." segments, an empty segment, drive letters, a backslash, and
    // control characters including DEL.
    const std::pair<const char*, bool> cases[] = {
        {"notes.txt", true}, {"a/b/c.txt", true}, {"folder/", true},    {".hidden", true},     {"a/..b/c..", true},
        {"", false},         {"/abs.txt", false}, {"../up.txt", false}, {"a/../b.txt", false}, {"a/..", false},
        {"./a.txt", false},  {"a/./b", false},    {"a//b.txt", false},  {"/", false},          {"C:/x.txt", false},
        {"c:x.txt", false},  {"a\\b.txt", false}, {"tab\there", false}, {"nl\n", false},       {"del\x7f", false},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(IsSafeEntryName(name), safe) << PrintableEntryName(name);
    }
}

TEST(EntryNames, NamesStoredByThePacker) {
    struct Case {
        const char* listed;
        bool storePaths;
        const char* stored;
    };
    // Without storePaths, only the file name is kept. With it, leading slashes and a drive prefix
    // are dropped, and "./a/../b.txt" becomes "a/b.txt": "." and ".." segments are dropped, not
    // resolved. An empty result means nothing is stored, as for folders, "..", a backslash or a
    // control byte.
    const Case cases[] = {
        {"/data/a/x.txt", false, "x.txt"},
        {"/data/a/x.txt", true, "data/a/x.txt"},
        {"a/x.txt", true, "a/x.txt"},
        {"b.txt", true, "b.txt"},
        {"C:/data/x.txt", true, "data/x.txt"},
        {"//double/lead.txt", true, "double/lead.txt"},
        {"./a/../b.txt", true, "a/b.txt"},
        {"sub/", true, ""},
        {"sub/", false, ""},
        {"..", false, ""},
        {"we\\ird.txt", false, ""},
        {"ctl\x01.txt", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoredEntryName(c.listed, c.storePaths), c.stored) << c.listed << " storePaths " << c.storePaths;
    }
}

TEST(EntryNames, FolderPartAndFileName) {
    EXPECT_EQ(EntryFolderPart("a/b/c.txt"), "a/b/");
    EXPECT_EQ(EntryFileName("a/b/c.txt"), "c.txt");
    // A name without a slash has an empty folder part and is its own file name.
    EXPECT_EQ(EntryFolderPart("c.txt"), "");
    EXPECT_EQ(EntryFileName("c.txt"), "c.txt");
    // A trailing slash marks a folder entry, which has no file name.
    EXPECT_EQ(EntryFileName("a/b/"), "");
    EXPECT_TRUE(IsDirectoryEntry("a/b/"));
    EXPECT_FALSE(IsDirectoryEntry("a/b"));
    // The explicit length of 4 keeps the string exactly four bytes long. Each control byte is
    // shown as \x followed by two uppercase hex digits.
    EXPECT_EQ(PrintableEntryName(std::string("a\x01\x7f"
                                             "b",
                                             4)),
              "a\\x01\\x7Fb");
}

} // namespace
} // namespace tarnwick
