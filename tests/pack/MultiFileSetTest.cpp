/*
 * Tests MultiFileSet, a tree of virtual folders that each hold a file list, with one folder
 * current at a time. The set is filled by hand, from a real folder tree, or from a zip archive's
 * entry names. It can then become a packer's file list or extract listed rows from the archive
 * into the working directory. List reads the current folder as rows of names and kinds, and
 * RecordingView records what extraction reports. Tests that extract change the process working
 * directory and check that extraction leaves it where it was.
 */
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"
#include "tests/pack/PackTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::Exists;
using testing::FolderListing;
using testing::MakeZip;
using testing::ReadFile;
using testing::ScratchDir;
using testing::ScriptedOps;
using testing::WriteFile;

using Entries = std::vector<std::string>;

struct Listing {
    Entries names;
    Entries kinds;
};

// Reads the current folder's rows as two parallel lists. The kind is "<dir>" for a folder,
// including ".." below the root, and the file size in decimal for a file.
Listing List(const MultiFileSet& set) {
    Listing listing;
    set.ListCurrentPath(listing.names, listing.kinds);
    return listing;
}

// Keeps, in order, the status texts such as "dir/a" or "file/x.txt" and the error messages that
// extraction reports.
class RecordingView : public ExtractionView {
public:
    Entries statuses;
    Entries messages;
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

TEST(MultiFileSet, NewAndClearedSet) {
    MultiFileSet set;
    // The second round runs after Clear, which shows that a cleared set looks like a new one. It
    // has one folder with id 0 and parent -1, no files, and no main file.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(set.PathCount(), 1);
        EXPECT_EQ(set.FileCount(), 0);
        EXPECT_EQ(set.FullFilesSize(), 0);
        EXPECT_EQ(set.CurrentPathName(), "$root point");
        EXPECT_EQ(set.CurrentPathNameShort(), "$root point");
        EXPECT_EQ(set.CurrentPathId(), 0);
        EXPECT_EQ(set.GetMainFile(), "");
        EXPECT_EQ(set.Set().Header.Paths[0].ParentId, -1);
        EXPECT_TRUE(List(set).names.empty());
        // Something in it, then Clear gives the same state again.
        set.SetMainFile("backup");
        set.AddPath("A", true);
        set.AddFile("/x", 3);
        set.Clear();
    }
}

TEST(MultiFileSet, EnteringAndLeavingFolders) {
    MultiFileSet set;
    EXPECT_FALSE(set.PathUp());
    EXPECT_EQ(set.CurrentPathName(), "$root point");

    set.MakePath("A");
    EXPECT_TRUE(set.EnterPath("A"));
    set.MakePath("B");
    // EnterPath looks only among the children of the current folder, so "A" is not found from
    // inside A. MakePath creates a folder without entering it.
    EXPECT_FALSE(set.EnterPath("A"));
    EXPECT_TRUE(set.EnterPath("B"));
    EXPECT_EQ(set.CurrentPathName(), "A/B/");
    EXPECT_EQ(set.CurrentPathNameShort(), "B");
    EXPECT_EQ(List(set).names, (Entries{".."}));
    EXPECT_TRUE(set.PathUp());
    EXPECT_EQ(set.CurrentPathName(), "A/");
    EXPECT_TRUE(set.PathUp());
    // After returning to the root with PathUp, the full name is "". A new set reports "$root
    // point" for the same folder.
    EXPECT_EQ(set.CurrentPathName(), "");
    EXPECT_EQ(set.CurrentPathNameShort(), "$root point");
    EXPECT_FALSE(set.PathUp());
    EXPECT_EQ(set.CurrentPathName(), "");

    // SetCurrentPath takes a folder id. An unknown id fails and leaves the current folder
    // unchanged.
    EXPECT_FALSE(set.SetCurrentPath(42));
    EXPECT_EQ(set.CurrentPathId(), 0);
    EXPECT_TRUE(set.SetCurrentPath(2));
    EXPECT_EQ(set.CurrentPathName(), "A/B/");
    EXPECT_EQ(set.GetPathFullName(1), "A/");
    EXPECT_EQ(set.GetPathShortName(2), "B");
    EXPECT_EQ(set.GetPathFullName(99), "");
    EXPECT_EQ(set.GetPathShortName(99), "");
    // IndexOfPath maps an id to its position in Paths, and gives -1 for an unknown id. Here id and
    // position match because nothing has been removed.
    EXPECT_EQ(set.IndexOfPath(2), 2);
    EXPECT_EQ(set.IndexOfPath(99), -1);
    EXPECT_EQ(set.CurrentPathIndex(), 2);
}

TEST(MultiFileSet, IdentifiersOfRemovedFoldersAreReused) {
    MultiFileSet set;
    // AddPath returns the new folder's id. Its second argument decides whether the new folder is
    // entered.
    EXPECT_EQ(set.AddPath("one", false), 1);
    EXPECT_EQ(set.AddPath("two", false), 2);
    EXPECT_EQ(set.AddPath("three", false), 3);
    EXPECT_TRUE(set.RemovePath("two"));
    // The lowest free id is reused: "four" gets 2, freed by "two". Then "five" gets 4, since 1 to
    // 3 are taken.
    EXPECT_EQ(set.AddPath("four", false), 2);
    EXPECT_EQ(set.AddPath("five", true), 4);
    EXPECT_EQ(set.CurrentPathName(), "five/");
    // Removing closes the gap and keeps the order.
    Entries order;
    // Paths stays in insertion order, with the removed entry's gap closed, not sorted by id.
    for (const SetFolder& path : set.Set().Header.Paths) {
        order.push_back(path.PathName);
    }
    EXPECT_EQ(order, (Entries{"$root point", "one", "three", "four", "five"}));
}

TEST(MultiFileSet, FileNamesAreUniquePerFolderOnly) {
    MultiFileSet set;
    // AddFile returns the file's index within the current folder, or -1 if that name is already
    // there. The comparison is case-sensitive, so "A.txt" is accepted.
    EXPECT_EQ(set.AddFile("/d/a.txt", 10), 0);
    EXPECT_EQ(set.AddFile("/d/b.txt", 20), 1);
    EXPECT_EQ(set.AddFile("/d/a.txt", 99), -1);
    EXPECT_EQ(set.AddFile("/d/A.txt", 5), 2);
    set.AddPath("sub", true);
    EXPECT_EQ(set.AddFile("/d/a.txt", 7), 0);
    EXPECT_EQ(set.FileCount(), 4);
    // The total is 10+20+5+7 = 42. Counts and sizes span all folders, and the refused size of 99
    // is not included.
    EXPECT_EQ(set.FullFilesSize(), 42);
    // IndexOfFile searches only the current folder, which here is "sub".
    EXPECT_EQ(set.IndexOfFile("/d/b.txt"), -1);
    set.PathUp();
    EXPECT_EQ(set.IndexOfFile("/d/b.txt"), 1);
    EXPECT_TRUE(set.RemoveFile("/d/a.txt"));
    EXPECT_FALSE(set.RemoveFile("/d/a.txt"));
    // Removing a.txt shifts b.txt from index 1 to index 0.
    EXPECT_EQ(set.IndexOfFile("/d/b.txt"), 0);
    // Folders are listed before files, and the root has no ".." row.
    EXPECT_EQ(List(set).names, (Entries{"sub", "/d/b.txt", "/d/A.txt"}));
    EXPECT_EQ(List(set).kinds, (Entries{"<dir>", "20", "5"}));
}

TEST(MultiFileSet, SiblingsOfTheSameNamePickTheEarlierOne) {
    MultiFileSet set;
    EXPECT_EQ(set.AddPath("D", false), 1);
    // Siblings may share a name, each with its own id.
    EXPECT_EQ(set.AddPath("D", false), 2);
    EXPECT_EQ(List(set).names, (Entries{"D", "D"}));
    // EnterPath picks the earlier sibling, id 1. RemovePath also takes the earlier one together
    // with its file, leaving the sibling with id 2.
    EXPECT_TRUE(set.EnterPath("D"));
    EXPECT_EQ(set.CurrentPathId(), 1);
    set.AddFile("/in-first", 1);
    set.PathUp();
    EXPECT_TRUE(set.RemovePath("D"));
    EXPECT_EQ(set.PathCount(), 2);
    EXPECT_EQ(set.Set().Header.Paths[1].PathId, 2);
    EXPECT_EQ(set.FileCount(), 0);
}

TEST(MultiFileSet, RemovePathTakesEverythingBelowAndKeepsTheCurrentFolder) {
    MultiFileSet set;
    set.AddPath("keep", true);
    set.AddFile("/k", 1);
    // The tree becomes: root, then keep holding /k, then gone inside keep holding /g1, with x and
    // y under gone, and deep under x. That makes six folders and six files, with keep current.
    const int64_t keep = set.CurrentPathId();
    set.AddPath("gone", true);
    set.AddFile("/g1", 1);
    set.AddPath("x", true);
    set.AddFile("/x1", 1);
    set.AddPath("deep", true);
    set.AddFile("/d1", 1);
    set.PathUp();
    set.PathUp();
    set.AddPath("y", true);
    set.AddFile("/y1", 1);
    set.AddFile("/y2", 1);
    ASSERT_TRUE(set.SetCurrentPath(keep));
    ASSERT_EQ(set.PathCount(), 6);
    ASSERT_EQ(set.FileCount(), 6);

    EXPECT_FALSE(set.RemovePath("nothing"));
    EXPECT_TRUE(set.RemovePath("gone"));
    // Removing "gone" from inside keep takes x, deep, y and their files as well. Only the root and
    // keep remain.
    EXPECT_EQ(set.PathCount(), 2);
    EXPECT_EQ(set.FileCount(), 1);
    EXPECT_EQ(set.CurrentPathId(), keep);
    EXPECT_EQ(set.CurrentPathName(), "keep/");
    EXPECT_EQ(List(set).names, (Entries{"..", "/k"}));
}

TEST(MultiFileSet, FullFilesSizeBeyondFourGiB) {
    MultiFileSet set;
    // Here two is 2^31. The sizes 2147483647, 2147483648 and 2147483653 add up to 3*two + 4, so
    // the total and the single size need 64 bits.
    const int64_t two = int64_t{2} << 30;
    set.AddFile("/a", two - 1);
    set.AddFile("/b", two);
    set.AddPath("p", true);
    set.AddFile("/c", two + 5);
    EXPECT_EQ(set.FullFilesSize(), 3 * two + 4);
    EXPECT_EQ(List(set).kinds, (Entries{"<dir>", "2147483653"}));
}

TEST(MultiFileSet, ProcessClickStripsTheRootPathOnlyWhenEveryFileLiesUnderIt) {
    struct Case {
        const char* root;
        Entries files;
        Entries list;
    };
    const Case cases[] = {
        {"/data/", {"/data/a.txt", "/data/sub/b.txt"}, {"a.txt", "sub/b.txt"}},
        {"/data/", {"/data/a.txt", "/x.txt"}, {"/data/a.txt", "/x.txt"}},
        {"", {"/data/a.txt"}, {"/data/a.txt"}},
        {"/data", {"/data/a.txt"}, {"a.txt"}},
        {"/data", {"/database/a.txt"}, {"/database/a.txt"}},
        {"/Data/", {"/data/a.txt"}, {"/data/a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("root ") + c.root);
        MultiFileSet set;
        Packer zip;
        // The packer list is filled before the call, which shows that FillPackList replaces it
        // rather than appending to it.
        zip.FilesList() = {"left over"};
        // The first file in the root, the others in a folder: the list goes folder by folder.
        set.AddFile(c.files[0], 1);
        set.AddPath("v", true);
        for (std::size_t i = 1; i < c.files.size(); ++i) {
            set.AddFile(c.files[i], 1);
        }
        // The root is stripped only when every file starts with it at a folder boundary. "/data"
        // strips "/data/a.txt" to "a.txt" but leaves "/database/a.txt" alone. Matching is
        // case-sensitive.
        set.FillPackList(c.root, zip);
        EXPECT_EQ(zip.FilesList(), c.list);
        // The set itself holds the stripped names too.
        Entries inSet;
        for (const SetFolder& path : set.Set().Header.Paths) {
            for (const SetFile& file : path.Files) {
                inSet.push_back(file.FileName);
            }
        }
        EXPECT_EQ(inSet, c.list);
        // ...and looks them up by those names: the folder's last file is found, and a second record
        // of it is refused.
        if (c.files.size() > 1) {
            // Files 1 to n-1 sit in folder "v", so the last one has index n-2. In the first case
            // that is "sub/b.txt" at index 0.
            EXPECT_EQ(set.IndexOfFile(c.list.back()), static_cast<int>(c.files.size()) - 2);
            EXPECT_EQ(set.AddFile(c.list.back(), 1), -1);
        }
    }
}

// Also with folders of many entries, whose entries are looked at on another thread ahead of the walk
// (one folder at a time: here the folder and its subfolder both qualify).
TEST(MultiFileSet, AddRealDirMirrorsAFolderTree) {
    // Without fillers and with 1100 extra files in both real and real/sub.
    for (const int fillers : {0, 1100}) {
        SCOPED_TRACE(std::to_string(fillers) + " more files in the folder and its subfolder");
        ScratchDir dir;
        WriteFile(dir / "real/f.txt", "abc");
        WriteFile(dir / "real/.hidden", "h");
        WriteFile(dir / "real/sub/g.txt", "gggg");
        std::filesystem::create_directories(dir / "real/sub/empty");
        // Besides regular files, the tree holds a FIFO and links to a folder, to a file, to a
        // device, and to a path that does not exist.
        ASSERT_EQ(::mkfifo((dir / "real/pipe").c_str(), 0600), 0);
        std::filesystem::create_directory_symlink(dir / "real/sub", dir / "real/dirlink");
        std::filesystem::create_symlink(dir / "real/f.txt", dir / "real/filelink");
        std::filesystem::create_symlink("/dev/null", dir / "real/devlink");
        std::filesystem::create_symlink(dir / "real/gone", dir / "real/dangling");
        std::vector<std::pair<std::string, std::string>> more;
        Entries moreInSub;
        for (int i = 0; i < fillers; ++i) {
            const std::string name = "n" + std::to_string(i);
            WriteFile(dir / ("real/" + name), std::string(static_cast<std::size_t>(i % 7), 'x'));
            more.emplace_back(dir / ("real/" + name), std::to_string(i % 7));
            WriteFile(dir / ("real/sub/" + name), "");
            moreInSub.push_back(dir / ("real/sub/" + name));
        }
        // AddRealDir gets relative names, which resolve against this working directory. The check
        // below shows the calls leave it unchanged.
        std::filesystem::current_path(dir.Folder());

        MultiFileSet set;
        set.AddPath("elsewhere", true);
        // A folder that does not exist still becomes an empty virtual folder. The count of 6 is
        // root, elsewhere, real, sub, empty and missing.
        set.AddRealDir("real");
        set.AddRealDir("missing");
        EXPECT_EQ(std::filesystem::current_path().string(), dir.Path());
        EXPECT_EQ(set.CurrentPathName(), "elsewhere/");
        EXPECT_EQ(set.PathCount(), 6);

        Listing top = List(set);
        EXPECT_EQ(top.names, (Entries{"..", "real", "missing"}));
        ASSERT_TRUE(set.EnterPath("real"));
        Listing real = List(set);
        std::vector<std::pair<std::string, std::string>> rows;
        for (std::size_t i = 0; i < real.names.size(); ++i) {
            rows.emplace_back(real.names[i], real.kinds[i]);
        }
        // Both sides are sorted, so the order of the walk is not part of the check.
        std::sort(rows.begin(), rows.end());
        // What is not a regular file is listed without size, for the packer to name when it leaves it
        // out; the link to a folder is not followed.
        std::vector<std::pair<std::string, std::string>> expected = {
            {"..", "<dir>"},
            {dir / "real/.hidden", "1"},
            {dir / "real/dangling", "0"},
            {dir / "real/devlink", "0"},
            {dir / "real/f.txt", "3"},
            {dir / "real/filelink", "3"},
            {dir / "real/pipe", "0"},
            {"sub", "<dir>"},
        };
        expected.insert(expected.end(), more.begin(), more.end());
        std::sort(expected.begin(), expected.end());
        // Files appear under their full paths and folders under their short names. The link to a
        // file reports its target's size of 3. The FIFO, the device link and the dangling link
        // report 0. The folder link appears in neither form.
        EXPECT_EQ(rows, expected);
        // The gathered files are found by name, once each.
        const std::string known = dir / "real/f.txt";
        // IndexOfFile finds the file under its full path, and CurrentFile turns that index into
        // the stored record.
        const SetFile* found = set.CurrentFile(set.IndexOfFile(known));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->FileName, known);
        // Adding the same name again is refused, so the walk recorded it once.
        EXPECT_EQ(set.AddFile(known, 3), -1);
        ASSERT_TRUE(set.EnterPath("sub"));
        Entries subNames = List(set).names;
        std::sort(subNames.begin(), subNames.end());
        Entries subExpected = {"..", "empty", dir / "real/sub/g.txt"};
        subExpected.insert(subExpected.end(), moreInSub.begin(), moreInSub.end());
        std::sort(subExpected.begin(), subExpected.end());
        EXPECT_EQ(subNames, subExpected);
        EXPECT_EQ(set.CurrentPathName(), "elsewhere/real/sub/");
        set.PathUp();
        set.PathUp();
        ASSERT_TRUE(set.EnterPath("missing"));
        EXPECT_EQ(List(set).names, (Entries{".."}));
    }
}

class ExtractFixture : public ::testing::Test {
protected:
    // Builds a three-entry archive, loads it into the set and moves the working directory to out,
    // which is where extraction writes.
    void SetUp() override {
        MakeZip(m_dir / "set.zip", {{"a/x.txt", "xx"}, {"a/b/y.txt", "yyy"}, {"z.txt", "zzzzz"}});
        std::filesystem::create_directory(m_dir / "out");
        m_unzip.SetArchiveName(m_dir / "set.zip");
        ASSERT_TRUE(m_set.LoadFromArchive(m_unzip, m_ops));
        std::filesystem::current_path(m_dir / "out");
    }

    ScratchDir m_dir;
    MultiFileSet m_set;
    Unpacker m_unzip;
    ScriptedOps m_ops;
    RecordingView m_view;
};

TEST_F(ExtractFixture, UnProcess1ClickBuildsFoldersFromStoredNames) {
    // Three folders (root, a and a/b) and three files, whose sizes add up to 2+3+5 = 10.
    EXPECT_EQ(m_set.PathCount(), 3);
    EXPECT_EQ(m_set.FileCount(), 3);
    EXPECT_EQ(m_set.FullFilesSize(), 10);
    EXPECT_EQ(m_set.CurrentPathId(), 0);
    EXPECT_EQ(List(m_set).names, (Entries{"a", "z.txt"}));
    // ArchiveIndex is the entry's position in the zip. z.txt was added third, so its index is 2.
    EXPECT_EQ(m_set.CurrentFile(0)->ArchiveIndex, 2);
    ASSERT_TRUE(m_set.EnterPath("a"));
    EXPECT_EQ(List(m_set).names, (Entries{"..", "b", "x.txt"}));
    EXPECT_EQ(List(m_set).kinds, (Entries{"<dir>", "<dir>", "2"}));
    EXPECT_EQ(m_set.CurrentFile(0)->ArchiveIndex, 0);
    ASSERT_TRUE(m_set.EnterPath("b"));
    EXPECT_EQ(List(m_set).names, (Entries{"..", "y.txt"}));
    EXPECT_EQ(m_set.CurrentFile(0)->ArchiveIndex, 1);
}

TEST_F(ExtractFixture, ExtractingAFolderRecreatesItsTree) {
    // A row is named by its name and kind as List shows them, and "<dir>" extracts the whole
    // folder. The statuses show that b and its file come before a's own x.txt.
    m_set.ExtractVirtualRow("a", "<dir>", m_unzip, m_ops, m_view);
    EXPECT_TRUE(m_view.messages.empty());
    EXPECT_EQ(m_view.statuses, (Entries{"dir/a", "dir/b", "file/y.txt", "file/x.txt"}));
    EXPECT_EQ(ReadFile(m_dir / "out/a/x.txt"), "xx");
    EXPECT_EQ(ReadFile(m_dir / "out/a/b/y.txt"), "yyy");
    EXPECT_EQ(FolderListing(m_dir / "out"), Entries{"a"});
    EXPECT_EQ(std::filesystem::current_path().string(), m_dir / "out");
    EXPECT_EQ(m_set.CurrentPathId(), 0);

    m_set.ExtractVirtualRow("z.txt", "5", m_unzip, m_ops, m_view);
    EXPECT_EQ(ReadFile(m_dir / "out/z.txt"), "zzzzz");
    EXPECT_TRUE(m_view.messages.empty());
}

TEST_F(ExtractFixture, RowsThatCannotBeExtractedReportTheirMessage) {
    // A missing file and a missing folder each give a status and a message. "..", an empty name
    // and an empty kind give neither.
    m_set.ExtractVirtualRow("missing.txt", "4", m_unzip, m_ops, m_view);
    m_set.ExtractVirtualRow("nofolder", "<dir>", m_unzip, m_ops, m_view);
    m_set.ExtractVirtualRow("..", "<dir>", m_unzip, m_ops, m_view);
    m_set.ExtractVirtualRow("", "<dir>", m_unzip, m_ops, m_view);
    m_set.ExtractVirtualRow("z.txt", "", m_unzip, m_ops, m_view);
    EXPECT_EQ(m_view.messages, (Entries{"###FILE EXTRACTION ERROR###", "###DIR EXTRACTION ERROR###"}));
    EXPECT_EQ(m_view.statuses, (Entries{"file/missing.txt", "dir/nofolder"}));
    EXPECT_EQ(std::filesystem::current_path().string(), m_dir / "out");
}

// A declined overwrite keeps the old file and is reported with the entry and the reason, inside a
// folder too.
TEST_F(ExtractFixture, DeclinedOverwriteKeepsTheOldFileAndSaysWhich) {
    WriteFile(m_dir / "out/a/x.txt", "old");
    // The first overwrite question is answered "no". The failure count is reset to zero first, so
    // the later check counts only this run.
    m_ops.answers = {false};
    m_unzip.ResetFailures();
    m_set.ExtractVirtualRow("a", "<dir>", m_unzip, m_ops, m_view);
    EXPECT_EQ(ReadFile(m_dir / "out/a/x.txt"), "old");
    EXPECT_EQ(ReadFile(m_dir / "out/a/b/y.txt"), "yyy");
    EXPECT_EQ(m_view.messages, (Entries{"###FILE EXTRACTION ERROR###"}));
    EXPECT_EQ(m_ops.log.back(), m_dir / "out/a/x.txt: exists; kept the existing file");
    EXPECT_EQ(m_unzip.Failures(), 1);
    m_view.messages.clear();
    ASSERT_EQ(m_ops.questions.size(), 1u);
    EXPECT_EQ(m_ops.questions[0].text, "Replace existing file x.txt?");

    // The first extraction of z.txt writes it without a question. The second finds it in place,
    // gets the queued "no", and reports exactly one message, since the list was cleared above.
    m_set.ExtractVirtualRow("z.txt", "5", m_unzip, m_ops, m_view);
    m_ops.answers = {false};
    m_set.ExtractVirtualRow("z.txt", "5", m_unzip, m_ops, m_view);
    EXPECT_EQ(m_view.messages, (Entries{"###FILE EXTRACTION ERROR###"}));
}

// The folder "a" of the set in archive extracted into the new folder out/a, the questions answered
// "no".
struct MadeFolderRun {
    MultiFileSet set;
    Unpacker unzip;
    ScriptedOps ops;
    RecordingView view;

    // Queues noes "no" answers before extracting folder "a" into the new folder out.
    void Extract(const std::string& archive, const std::string& out, std::size_t noes) {
        std::filesystem::create_directory(out);
        unzip.SetArchiveName(archive);
        ASSERT_TRUE(set.LoadFromArchive(unzip, ops));
        std::filesystem::current_path(out);
        ops.answers.assign(noes, false);
        set.ExtractVirtualRow("a", "<dir>", unzip, ops, view);
    }
};

// In a folder the extraction made itself, a name is taken only by what it extracted there: a file of
// the same name as a subfolder extracted before it is refused without a question, the folder kept.
TEST(ExtractIntoAMadeFolder, ANameTakenByTheRunItselfIsNotReplaced) {
    ScratchDir dir;
    // Entry order matters here: "a/x/y.txt" first makes the folder x, and then the file "a/x"
    // meets it.
    MakeZip(dir / "set.zip", {{"a/x/y.txt", "yyy"}, {"a/x", "file x"}, {"a/w.txt", "w"}});
    MadeFolderRun run;
    run.Extract(dir / "set.zip", dir / "out", 1);
    const ScriptedOps& ops = run.ops;
    const RecordingView& view = run.view;
    // One "no" was queued, but no question is asked, because the refusal needs none.
    EXPECT_TRUE(ops.questions.empty());
    EXPECT_EQ(ops.log.back(), dir / "out/a/x is a folder; the file of that name was not extracted.");
    EXPECT_EQ(ReadFile(dir / "out/a/x/y.txt"), "yyy");
    EXPECT_EQ(ReadFile(dir / "out/a/w.txt"), "w");
    EXPECT_EQ(view.messages, (Entries{"###FILE EXTRACTION ERROR###"}));
}

// The small files of a folder the extraction makes are written a batch at a time on two threads, the
// next batch inflated meanwhile: each arrives with its bytes, permission bits and time; names the run
// itself took in the middle of a batch (the folders "x" and "w" before the files of those names, in
// different batches) are refused without a question, in order; everything is told in order.
TEST(ExtractIntoAMadeFolder, ABatchOfFilesArrivesWholeAndInOrder) {
    ScratchDir dir;
    struct File {
        std::string name;
        std::string content;
        mode_t mode;
        time_t modified;
    };
    // The two files in subfolders come first. The 600 files then vary in size, mode and time, with
    // "a/x" placed after f019 and "a/w" after f400.
    std::vector<File> files = {{"a/x/y.txt", "yyy", 0644, 1'500'000'000}, {"a/w/z.txt", "zzz", 0644, 1'500'000'000}};
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        const mode_t modes[] = {0600, 0644, 0640, 0755};
        char name[16];
        std::snprintf(name, sizeof name, "a/f%03d", i);
        // Each file holds (i%40)*37+20 copies of one letter. For example, i = 3 gives 131 bytes of
        // 'd'.
        files.push_back({name, std::string(static_cast<std::size_t>(i % 40) * 37 + 20, static_cast<char>('a' + i % 26)),
                         modes[i % 4], 1'000'000'000 + static_cast<time_t>(i) * 86'400});
        if (i == 19) {
            files.push_back({"a/x", "file x", 0644, 1'500'000'000});
        }
        if (i == 400) {
            files.push_back({"a/w", "file w", 0644, 1'500'000'000});
        }
    }
    {
        int code = 0;
        zip_t* archive = zip_open((dir / "set.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(archive, nullptr);
        for (const File& file : files) {
            zip_source_t* source = zip_source_buffer(archive, file.content.data(), file.content.size(), 0);
            const zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_RAW);
            ASSERT_GE(index, 0);
            const auto at = static_cast<zip_uint64_t>(index);
            ASSERT_EQ(zip_file_set_mtime(archive, at, file.modified, 0), 0);
            // The Unix mode goes in the high 16 bits of the external attributes, and S_IFREG marks
            // a regular file.
            ASSERT_EQ(zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                                       static_cast<zip_uint32_t>(S_IFREG | file.mode) << 16),
                      0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    MadeFolderRun run;
    run.Extract(dir / "set.zip", dir / "out", 2);
    const ScriptedOps& ops = run.ops;
    const RecordingView& view = run.view;
    const Unpacker& unzip = run.unzip;

    EXPECT_TRUE(ops.questions.empty());
    EXPECT_EQ(ops.log, (Entries{dir / "out/a/x is a folder; the file of that name was not extracted.",
                                dir / "out/a/w is a folder; the file of that name was not extracted."}));
    EXPECT_EQ(view.messages, (Entries{"###FILE EXTRACTION ERROR###", "###FILE EXTRACTION ERROR###"}));
    // Both subfolders are made at the start. The files then follow in archive order, and the
    // refused entries "x" and "w" still get a status.
    Entries statuses = {"dir/a", "dir/x", "file/y.txt", "dir/w", "file/z.txt"};
    // The umask can only be read by setting it, so it is set and then restored. Each written mode
    // is the archived mode without the umask bits; for example, 0640 with a mask of 022 stays
    // 0640.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const File& file : files) {
        const std::string name = file.name.substr(2);
        if (name == "x/y.txt" || name == "w/z.txt") {
            continue;
        }
        statuses.push_back("file/" + name);
        if (name == "x" || name == "w") {
            continue;
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(dir / ("out/a/" + name)), file.content);
        struct stat st {};
        ASSERT_EQ(::stat((dir / ("out/a/" + name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, file.mode & ~mask);
        EXPECT_EQ(st.st_mtime, file.modified);
    }
    EXPECT_EQ(view.statuses, statuses);
    // The count is the 600 f-files plus y.txt and z.txt. The refused x and w are not included.
    EXPECT_EQ(unzip.ExtractedCount(), kFiles + 2);
    EXPECT_EQ(unzip.LastExtracted(), dir / "out/a/f599");
}

// Files of a batch that cannot be written whole (a file size limit stands in for a full disk; the
// second thread writes every other file): each one's reason comes in its place, nothing of it stays,
// and the files around it arrive whole.
TEST(ExtractIntoAMadeFolder, FilesOfABatchThatCannotBeWrittenLeaveNothing) {
    // A 64 KiB file size limit: files 9 and 14 are 100,000 bytes and exceed it, while the others
    // are 1000 to 1019 bytes.
    constexpr rlim_t kLimit = 64 * 1024;
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 20; ++i) {
        const bool big = i == 9 || i == 14;
        entries.emplace_back("a/f" + std::to_string(i), big ? testing::RandomString(100'000, static_cast<unsigned>(i))
                                                            : std::string(static_cast<std::size_t>(1000 + i), 'x'));
    }
    MakeZip(dir / "set.zip", entries);
    std::filesystem::create_directory(dir / "out");
    // Runs the extraction in a child process under the size limit and returns the string the
    // lambda builds.
    const std::string report = testing::ReportFromLimitedChild(kLimit, [&] {
        MultiFileSet set;
        Unpacker unzip;
        ScriptedOps ops;
        RecordingView view;
        unzip.SetArchiveName(dir / "set.zip");
        if (!set.LoadFromArchive(unzip, ops) || ::chdir((dir / "out").c_str()) != 0) {
            return std::string("no set");
        }
        set.ExtractVirtualRow("a", "<dir>", unzip, ops, view);
        std::string lines;
        for (const std::string& line : ops.log) {
            lines += line + "\n";
        }
        return lines + std::to_string(view.messages.size()) + " messages, " + std::to_string(unzip.ExtractedCount()) +
               " extracted";
    });
    // Each oversized file gets a log line with the system's reason, in its place. There are two
    // messages and 18 files extracted.
    EXPECT_EQ(report, dir / "out/a/f9: File too large\n" + dir / "out/a/f14: File too large\n2 messages, 18 extracted");
    Entries expected;
    for (int i = 0; i < 20; ++i) {
        if (i != 9 && i != 14) {
            expected.push_back("f" + std::to_string(i));
            EXPECT_EQ(ReadFile(dir / ("out/a/f" + std::to_string(i))), entries[static_cast<std::size_t>(i)].second);
        }
    }
    std::sort(expected.begin(), expected.end());
    // The listing holds only the 18 whole files. Nothing is left of f9 and f14.
    EXPECT_EQ(FolderListing(dir / "out/a"), expected);
}

// A batch holds a bounded number of bytes as well as of files: files of every size, deflated and
// stored, arrive each with its own bytes and in order. Some fill a batch two at a time, one larger
// than a batch goes alone, one too large to be read whole goes the usual way between batches.
TEST(ExtractIntoAMadeFolder, FilesOfEverySizeArriveWhole) {
    for (const int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_STORE}) {
        SCOPED_TRACE(method);
        ScratchDir dir;
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < 40; ++i) {
            // Entry 7 is 6 MiB and entry 23 is 9 MiB. Every other index divisible by 3 is 700,000
            // bytes, and the rest are 1000+i bytes.
            const std::size_t size = i == 7 ? 6 << 20 : i == 23 ? 9 << 20 : i % 3 == 0 ? 700'000 : 1000 + i;
            entries.emplace_back("a/f" + std::to_string(i), testing::RandomString(size, static_cast<uint32_t>(i)));
        }
        MakeZip(dir / "set.zip", entries, method);
        MadeFolderRun run;
        run.Extract(dir / "set.zip", dir / "out", 0);
        EXPECT_TRUE(run.ops.log.empty()) << run.ops.log.front();
        Entries statuses = {"dir/a"};
        for (const auto& [name, content] : entries) {
            statuses.push_back("file/" + name.substr(2));
            // EXPECT_TRUE on == is used so that a mismatch does not print megabytes of content.
            EXPECT_TRUE(ReadFile(dir / ("out/" + name)) == content) << name;
        }
        EXPECT_EQ(run.view.statuses, statuses);
        EXPECT_EQ(run.unzip.ExtractedCount(), 40);
    }
}

TEST_F(ExtractFixture, NeverEntersALinkPlantedAtAFolderName) {
    std::filesystem::create_directory(m_dir / "outside");
    // out/a is a link to outside before extraction. The folder is refused, and nothing is written
    // through the link.
    std::filesystem::create_directory_symlink(m_dir / "outside", m_dir / "out/a");
    m_set.ExtractVirtualRow("a", "<dir>", m_unzip, m_ops, m_view);
    EXPECT_EQ(m_view.messages, (Entries{"###DIR EXTRACTION ERROR###"}));
    EXPECT_TRUE(FolderListing(m_dir / "outside").empty());
    EXPECT_EQ(std::filesystem::current_path().string(), m_dir / "out");
}

// Marks the entries at indexes of an archive as symbolic links, as Unix archivers store them.
void MarkAsLinks(const std::string& path, const std::vector<zip_uint64_t>& indexes) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &code);
    ASSERT_NE(archive, nullptr);
    for (const zip_uint64_t index : indexes) {
        ASSERT_EQ(zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Dragged out of the virtual drive window, a link entry is skipped with the unpacker's log line,
// alone or inside a folder; nothing is created for it.
TEST_F(ExtractFixture, LinkEntriesAreSkipped) {
    MakeZip(m_dir / "links.zip", {{"a/l.txt", "/etc/passwd"}, {"a/f.txt", "ff"}, {"top", "/etc"}});
    MarkAsLinks(m_dir / "links.zip", {0, 2});
    MultiFileSet set;
    Unpacker unzip;
    unzip.SetArchiveName(m_dir / "links.zip");
    ASSERT_TRUE(set.LoadFromArchive(unzip, m_ops));
    set.ExtractVirtualRow("a", "<dir>", unzip, m_ops, m_view);
    // The kind "4" is the listed size of "top", whose content is four bytes.
    set.ExtractVirtualRow("top", "4", unzip, m_ops, m_view);
    EXPECT_EQ(m_view.messages, (Entries{"###FILE EXTRACTION ERROR###", "###FILE EXTRACTION ERROR###"}));
    // Only folder a and its regular file were created.
    EXPECT_EQ(FolderListing(m_dir / "out"), Entries{"a"});
    EXPECT_EQ(FolderListing(m_dir / "out/a"), Entries{"f.txt"});
    EXPECT_NE(std::find(m_ops.log.begin(), m_ops.log.end(), "Skipped symbolic link archive entry: a/l.txt"),
              m_ops.log.end());
    EXPECT_NE(std::find(m_ops.log.begin(), m_ops.log.end(), "Skipped symbolic link archive entry: top"),
              m_ops.log.end());
    // Failures counts the two skipped link entries.
    EXPECT_EQ(unzip.Failures(), 2);
}

TEST(LoadFromArchive, HostileNamesNeverBecomeFolders) {
    ScratchDir dir;
    // The first four names would leave the extraction folder or contain a backslash. Each is
    // logged once and left out of the set.
    MakeZip(dir / "slip.zip", {{"../up/evil.txt", "e"},
                               {"/abs/evil.txt", "a"},
                               {"ok/../../evil.txt", "o"},
                               {"ok\\..\\evil.txt", "b"},
                               {"good/fine.txt", "f"},
                               {"good/empty/", ""}});
    MultiFileSet set;
    Unpacker unzip;
    ScriptedOps ops;
    unzip.SetArchiveName(dir / "slip.zip");
    ASSERT_TRUE(set.LoadFromArchive(unzip, ops));
    EXPECT_EQ(ops.log.size(), 4u);
    EXPECT_EQ(List(set).names, (Entries{"good"}));
    ASSERT_TRUE(set.EnterPath("good"));
    EXPECT_EQ(List(set).names, (Entries{"..", "empty", "fine.txt"}));
    // Three folders: root, good and the empty folder made from the folder entry.
    EXPECT_EQ(set.PathCount(), 3);
    EXPECT_EQ(set.FileCount(), 1);

    unzip.SetArchiveName(dir / "missing.zip");
    MultiFileSet other;
    // An archive that does not exist makes LoadFromArchive return false.
    EXPECT_FALSE(other.LoadFromArchive(unzip, ops));
}

TEST(LoadFromArchive, InfoZipArchiveWithFolderEntries) {
    if (!Exists("/usr/bin/zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    ScratchDir dir;
    WriteFile(dir / "src/top/one.txt", "1");
    WriteFile(dir / "src/top/inner/two.txt", "22");
    std::filesystem::create_directories(dir / "src/top/hollow");
    const auto [status, output] =
        testing::RunCommand("cd " + testing::Quoted(dir / "src") + " && /usr/bin/zip -q -r ../tree.zip top");
    ASSERT_EQ(status, 0) << output;

    MultiFileSet set;
    Unpacker unzip;
    ScriptedOps ops;
    unzip.SetArchiveName(dir / "tree.zip");
    ASSERT_TRUE(set.LoadFromArchive(unzip, ops));
    EXPECT_EQ(set.PathCount(), 4);
    EXPECT_EQ(set.FileCount(), 2);
    EXPECT_TRUE(ops.log.empty());

    std::filesystem::create_directory(dir / "out");
    std::filesystem::current_path(dir / "out");
    RecordingView view;
    set.ExtractVirtualRow("top", "<dir>", unzip, ops, view);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(ReadFile(dir / "out/top/one.txt"), "1");
    EXPECT_EQ(ReadFile(dir / "out/top/inner/two.txt"), "22");
    // hollow holds no files but is still recreated.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/top/hollow"));
}

} // namespace
} // namespace tarnwick
