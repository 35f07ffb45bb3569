#include "base/Files.h"
#include "base/Format.h"
#include "engine/Drivers.h"
#include "pack/Packer.h"
#include "tests/support/FailingDestinations.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

// File times come from a clock that may advance only every few milliseconds: a change within the
// tick of the file's last one would leave its change time as it was.
void WaitForTheFileClock() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Delete after removes a source only while it is the very file the container holds, unchanged;
// every race on its name or its contents can only make the run keep it (and fail).
class DeleteAfter : public ::testing::Test {
protected:
    ScriptedWindow Window(bool pack) {
        ScriptedWindow w;
        w.SetPassword("delete password under a purple umbrella");
        w.settings.method = kMethodAes;
        w.settings.pack = pack;
        w.settings.deleteAfter = true;
        w.destination = out.Folder();
        return w;
    }
    // A set of the named files of the folder set/, gathered by naming that folder.
    MultiFileSelection Set(const std::vector<std::string>& names) {
        MultiFileSelection s;
        s.mainFile = "bundle";
        s.rootPath = src / "set/";
        s.fileList = names;
        s.folders = {src / "set/"};
        return s;
    }
    // The bytes the set container out/bundle.mox holds for the entry name.
    std::vector<uint8_t> EntryInContainer(const std::string& name) {
        TempDir extracted;
        ScriptedWindow d = Window(false);
        d.settings.deleteAfter = false;
        d.filesToDecode = {out / "bundle.mox"};
        d.onShowMultiFileSet = [&](Unpacker& unzip) {
            if (!unzip.ReadDirectory()) {
                return;
            }
            const auto& directory = unzip.Directory();
            for (std::size_t i = 0; i < directory.size(); ++i) {
                if (directory[i].name == name) {
                    (void)unzip.ExtractEntry(static_cast<int>(i), extracted.Folder(), d);
                }
            }
        };
        DecodeRun(d, context);
        // Entries are extracted under their bare names.
        return ReadFile(extracted / name.substr(name.rfind('/') + 1));
    }
    static bool InChunkLoop(const ScriptedWindow& w) {
        return w.busy && std::any_of(w.log.begin(), w.log.end(),
                                     [](const std::string& line) { return line.rfind("Encrypting with ", 0) == 0; });
    }
    static void Exchange(const std::string& a, const std::string& b) {
        ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
    }

    TempDir src;
    TempDir out;
    EngineContext context;
};

// A file swapped away and back: while the packer works, a file of the set is exchanged for another one (or its
// folder for another folder), and put back before the run ends. The container holds the other file,
// so the one at the name stays. Only the folder's exchange leaves the file's own change time as it
// was: there only the identity of the descriptor read tells the two apart.
// A source the system refuses to remove is kept, and the log line that says so gives the system's
// reason: here its folder is not writable for the user running the program.
TEST_F(DeleteAfter, ARefusedDeletionSaysWhy) {
    const struct {
        bool multi;
        const char* line;
    } cases[] = {{false, "Uncompleted: Permission denied"}, {true, "Deleting a.bin ... can't: Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::create_directories(src / "set");
        WriteFile(src / "set/a.bin", testing::RandomBytes(3000, 8));
        ASSERT_EQ(::chmod((src / "set").c_str(), 0555), 0);
        ASSERT_EQ(::chmod(out.Folder().c_str(), 0777), 0);
        ScriptedWindow w = Window(false);
        if (c.multi) {
            w.settings.multi = true;
            w.multiSet = Set({"a.bin"});
        } else {
            w.filesToEncode = {src / "set/a.bin"};
        }
        {
            testing::ActingAsNobody nobody;
            EncodeRun(w, context);
        }
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
        EXPECT_TRUE(FileExists(src / "set/a.bin"));
        EXPECT_NE(std::find(w.log.begin(), w.log.end(), c.line), w.log.end()) << ::testing::PrintToString(w.log);
        ASSERT_EQ(::chmod((src / "set").c_str(), 0755), 0);
        std::filesystem::remove_all(src / "set");
        std::filesystem::remove_all(out.Folder());
        std::filesystem::create_directory(out.Folder());
    }
}

TEST_F(DeleteAfter, ASetFileSwappedAwayAndBackIsKept) {
    for (const bool folderSwapped : {false, true}) {
        SCOPED_TRACE(folderSwapped ? "its folder swapped" : "the file swapped");
        std::filesystem::create_directories(src / "set/sub");
        std::filesystem::create_directories(src / "set/alt");
        // Large enough that the packer reports progress while it compresses the first file, before
        // its workers, which read at most a few MiB ahead of the archive, open the second.
        const auto first = testing::RandomBytes(24 << 20, 1);
        const auto mine = testing::RandomBytes(5000, 2);
        const auto theirs = testing::RandomBytes(5000, 3);
        WriteFile(src / "set/a.bin", first);
        WriteFile(src / "set/sub/b.bin", mine);
        WriteFile(src / "set/alt/b.bin", theirs);
        const std::string swapped = folderSwapped ? src / "set/sub" : src / "set/sub/b.bin";
        const std::string other = folderSwapped ? src / "set/alt" : src / "set/alt/b.bin";

        ScriptedWindow w = Window(false);
        w.settings.multi = true;
        w.multiSet = Set({"a.bin", "sub/b.bin"});
        int swaps = 0;
        w.onPump = [&] {
            if ((swaps == 0 && w.procMode == "Packing...") || (swaps == 1 && InChunkLoop(w))) {
                Exchange(swapped, other);
                ++swaps;
            }
        };
        EncodeRun(w, context);
        ASSERT_EQ(swaps, 2);

        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
        EXPECT_FALSE(FileExists(src / "set/a.bin")) << "the file the container holds goes";
        EXPECT_TRUE(ReadFile(src / "set/sub/b.bin") == mine) << "the file at the name is not the one packed";
        EXPECT_TRUE(ReadFile(src / "set/alt/b.bin") == theirs);
        const std::string kept =
            "File " + (src / "set/sub/b.bin") + " is no longer the file that was encrypted: it was not deleted.";
        EXPECT_NE(std::find(w.log.begin(), w.log.end(), "Deleting b.bin ... can't"), w.log.end());
        EXPECT_NE(std::find(w.log.begin(), w.log.end(), kept), w.log.end()) << ::testing::PrintToString(w.log);
        EXPECT_TRUE(EntryInContainer("sub/b.bin") == theirs) << "the container holds the file read";
        std::filesystem::remove_all(src / "set");
        std::filesystem::remove(out / "bundle.mox");
    }
}

// A file edited in place while it is encoded, its modification time put back afterwards (touch -r,
// cp -p, rsync --inplace -t): the edit is kept, and the run says why it did not delete the file.
TEST_F(DeleteAfter, AFileEditedInPlaceWithItsTimePutBackIsKept) {
    enum class Kind { Plain, Packed, Set };
    for (const Kind kind : {Kind::Plain, Kind::Packed, Kind::Set}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::filesystem::create_directories(src / "set");
        const std::string path = src / "set/doc.txt";
        // Several chunks, so that the chunk loop pumps more than once.
        auto data = testing::RandomBytes(300000, 4);
        WriteFile(path, data);
        WaitForTheFileClock();
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        ScriptedWindow w = Window(kind == Kind::Packed);
        if (kind == Kind::Set) {
            w.settings.multi = true;
            w.multiSet = Set({"doc.txt"});
        } else {
            w.filesToEncode = {path};
        }
        const std::string edit = "EDITED";
        bool edited = false;
        w.onPump = [&] {
            if (edited || !InChunkLoop(w)) {
                return;
            }
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, edit.data(), edit.size(), 100), static_cast<ssize_t>(edit.size()));
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
            edited = true;
        };
        EncodeRun(w, context);
        ASSERT_TRUE(edited);

        std::copy(edit.begin(), edit.end(), data.begin() + 100);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
        EXPECT_TRUE(ReadFile(path) == data) << "the edited file stays";
        const std::string changed = "File " + path + " changed during the run; not deleted.";
        const auto& said = kind == Kind::Set ? w.log : w.boxes;
        EXPECT_NE(std::find(said.begin(), said.end(), (kind == Kind::Set ? "" : "warning: ") + changed), said.end())
            << ::testing::PrintToString(w.calls);
        std::filesystem::remove_all(src / "set");
        std::filesystem::remove_all(out.Folder());
        std::filesystem::create_directories(out.Folder());
    }
}

// The removal itself: what is checked under the hidden name is what goes, and anything else at the
// name, or the same file changed, is left where it was.
TEST(RemoveSource, RemovesOnlyTheFileReadUnchanged) {
    TempDir dir;
    const std::string path = dir / "s.bin";
    const auto identityOf = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return IdentityOfStat(st);
    };

    WriteFile(path, {1, 2, 3});
    FileIdentity read = identityOf(path);
    WriteFile(dir / "other.bin", {1, 2, 3});
    ASSERT_EQ(::rename((dir / "other.bin").c_str(), path.c_str()), 0);
    EXPECT_EQ(RemoveSource(path, read), SourceRemoval::Replaced);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"s.bin"}) << "no hidden name stays behind";

    read = identityOf(path);
    WaitForTheFileClock();
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(RemoveSource(path, read), SourceRemoval::Changed) << "any change moves the change time";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"s.bin"});

    read = identityOf(path);
    ASSERT_EQ(::symlink("s.bin", (dir / "link").c_str()), 0);
    EXPECT_EQ(RemoveSource(dir / "link", read), SourceRemoval::Removed) << "a link is followed, as for reading";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"s.bin"}) << "the link goes, the file it names stays";
    EXPECT_EQ(RemoveSource(path, read), SourceRemoval::Removed);
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_EQ(RemoveSource(path, read), SourceRemoval::Failed);
}

} // namespace
} // namespace tarnwick
