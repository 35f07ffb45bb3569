/*
 * Tests the pack path of the encode and decode drivers. With settings.pack set, a source is packed
 * into an archive, and the archive is encrypted into a container whose stored extension is $$rp.
 * Decoding decrypts that archive and unpacks its file. Sources live in one TempDir and outputs in
 * another, so tests can assert the exact set of files a run leaves. Failure cases cover a blocked
 * pack file name, cancel while packing, archives that are not one plain file, an uncreatable
 * destination and memory mode. MultiSetDriver adds a folder tree and a multi-file selection that
 * is encoded, deleted and later handed back for extraction.
 */
#include "base/Files.h"
#include "base/Format.h"
#include "engine/Drivers.h"
#include "pack/Packer.h"
#include "tests/support/Process.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

class PackDriver : public ::testing::Test {
protected:
    // AES unless told otherwise, with packing on and out as destination.
    ScriptedWindow Window(int method = kMethodAes) {
        ScriptedWindow w;
        w.SetPassword("pack password under a purple umbrella");
        w.settings.method = method;
        w.settings.pack = true;
        w.destination = out.Folder();
        return w;
    }
    // Takes the window by value and returns the run's copy, so one prepared window can serve
    // several runs without their logs or answers mixing.
    ScriptedWindow Encode(ScriptedWindow w, const std::string& path) {
        w.filesToEncode = {path};
        EncodeRun(w, context);
        return w;
    }
    ScriptedWindow Decode(ScriptedWindow w, const std::string& container) {
        w.filesToDecode = {container};
        DecodeRun(w, context);
        return w;
    }
    // The entry names of the archive inside a packed container.
    static std::vector<std::string> EntriesOf(const std::string& archive) {
        Unpacker unzip;
        unzip.SetArchiveName(archive);
        std::vector<std::string> names;
        // An unreadable archive gives an empty list; the archive is closed either way.
        if (unzip.ReadDirectory()) {
            for (const auto& e : unzip.Directory()) {
                names.push_back(e.name);
            }
        }
        unzip.CloseArchive();
        return names;
    }

    TempDir src;
    // Receives every container and decoded file, so out.Entries() lists exactly what the runs
    // produced.
    TempDir out;
    EngineContext context;
};

TEST_F(PackDriver, PackedRoundTripsForEveryMethodAndMode) {
    const auto plain = testing::RandomBytes(50000, 1);
    // Method codes 1 to 6, each tried with the on-disk and in-memory pack modes.
    for (int method = 1; method <= 6; ++method) {
        for (bool onDisk : {true, false}) {
            if (method == kMethodVtr && !onDisk) {
                continue; // the pack modes are the packer's; each engine run costs a session start
            }
            SCOPED_TRACE(std::to_string(method) + (onDisk ? " on disk" : " in memory"));
            WriteFile(src / "notes.txt", plain);
            ScriptedWindow w = Window(method);
            w.settings.onDisk = onDisk;
            ScriptedWindow enc = Encode(w, src / "notes.txt");
            ASSERT_TRUE(enc.boxes.empty()) << enc.boxes.front();
            EXPECT_EQ(out.Entries(), std::vector<std::string>{"notes.mox"}) << "no pack file is left";
            const auto bytes = ReadFile(out / "notes.mox");
            // The container stores $$rp rather than txt as its extension.
            EXPECT_EQ(ContainerHeader::Parse(std::span<const uint8_t, 12>(bytes.data(), 12)).StoredExtension(), "$$rp");
            if (method != kMethodPlugin) {
                // The last 10 characters of the mode, " with pack", are checked for every method
                // except the plug-in.
                EXPECT_EQ(enc.procMode.substr(enc.procMode.size() - 10), " with pack");
            }

            // Decoding from w rather than enc starts the decode with an empty log.
            ScriptedWindow dec = Decode(w, out / "notes.mox");
            ASSERT_TRUE(dec.boxes.empty()) << dec.boxes.front();
            EXPECT_EQ(dec.procMode, "Unpacking...");
            // Only the original name is restored; no archive is left next to it.
            EXPECT_EQ(out.Entries(), (std::vector<std::string>{"notes.mox", "notes.txt"}));
            EXPECT_EQ(ReadFile(out / "notes.txt"), plain);
            EXPECT_EQ(LastRunOutcome(context), RunOutcome::Completed);
            ASSERT_TRUE(RemoveFile(out / "notes.txt"));
            ASSERT_TRUE(RemoveFile(out / "notes.mox"));
        }
    }
}

// Every level is the packer's to test; here one level other than the default shows that the
// option reaches it.
TEST_F(PackDriver, TheLevelReachesThePacker) {
    // 20000 lines built from 97 variants compress well, so the two levels give measurably
    // different sizes.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i % 97) + " of a compressible text\n";
    }
    WriteFile(src / "t.txt", {text.begin(), text.end()});
    ScriptedWindow best = Window(kMethodCodeFile);
    // 9 is the default level.
    ASSERT_EQ(best.settings.packLevel, 9);
    Encode(best, src / "t.txt");
    const int64_t bestSize = FileSize(out / "t.mox");
    ASSERT_TRUE(RemoveFile(out / "t.mox"));

    ScriptedWindow fastest = Window(kMethodCodeFile);
    fastest.settings.packLevel = 1;
    Encode(fastest, src / "t.txt");
    // Level 1 must give a larger container than level 9, and level 9 must shrink the text below a
    // fifth of its size.
    EXPECT_GT(FileSize(out / "t.mox"), bestSize);
    EXPECT_LT(bestSize, static_cast<int64_t>(text.size()) / 5);
    // The level-1 container still decodes to the original text.
    Decode(fastest, out / "t.mox");
    EXPECT_EQ(ReadFile(out / "t.txt"), ReadFile(src / "t.txt"));
}

TEST_F(PackDriver, PackFileNaming) {
    // Each row pairs a source with its names; the container names show report.tar.gz becoming
    // report.mox while .hidden keeps its whole name in .hidden.mox.
    const struct {
        const char* source;
        const char* packFile;
        const char* container;
    } cases[] = {
        {"notes.txt", "notes.$$rp", "notes.mox"},
        {".hidden", ".hidden.$$rp", ".hidden.mox"},
        {"report.tar.gz", "report.$$rp", "report.mox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // A fresh swap folder for each case, removed with its TempDir at the end of the pass.
        TempDir swap;
        WriteFile(src / c.source, testing::RandomBytes(3000, 2));
        ScriptedWindow w = Window();
        w.settings.swapPath = swap.Folder();
        // The pack file is in the swap folder, without a name at any moment: it is found through
        // the descriptor that writes it.
        std::set<std::string> seenInSwap;
        std::vector<std::string> entries;
        std::string archiveSize;
        // Runs on every pump: it records any name seen in swap, and the first time the process
        // holds a descriptor writing into swap it reads that archive's entries and size through
        // /proc/self/fd.
        w.onPump = [&] {
            for (const std::string& name : swap.Entries()) {
                seenInSwap.insert(name);
            }
            const int fd = testing::OutputDescriptorIn(::getpid(), swap.Folder());
            // The entries.empty() check limits the read to the first pump that finds the
            // descriptor.
            if (entries.empty() && fd >= 0) {
                const std::string archive = "/proc/self/fd/" + std::to_string(fd);
                entries = EntriesOf(archive);
                archiveSize = std::to_string(std::filesystem::file_size(archive));
            }
        };
        ScriptedWindow enc = Encode(w, src / c.source);
        EXPECT_TRUE(seenInSwap.empty()) << *seenInSwap.begin();
        // The archive holds one entry, named after the source.
        EXPECT_EQ(entries, std::vector<std::string>{c.source});
        // The size shown is the archive's.
        EXPECT_EQ(enc.procSize, archiveSize);
        // After the run swap is empty and no descriptor into it stays open.
        EXPECT_TRUE(swap.Entries().empty());
        EXPECT_EQ(testing::OutputDescriptorIn(::getpid(), swap.Folder()), -1) << "the pack file is still open";
        // Named after the pack file's stand-in name: stored extension and container name.
        const auto bytes = ReadFile(out / c.container);
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(ContainerHeader::Parse(std::span<const uint8_t, 12>(bytes.data(), 12)).StoredExtension(), "$$rp");
        EXPECT_EQ(enc.log[0], std::string("Encrypting ") + c.source);
        ASSERT_TRUE(FileExists(out / c.container));
        // The archive is unpacked under the entry's own name, whatever the container is called.
        ASSERT_TRUE(MoveInto(out / c.container, out / "renamed.mox"));
        // Reuses w, so the unpack uses the same swapPath.
        Decode(w, out / "renamed.mox");
        EXPECT_EQ(ReadFile(out / c.source), ReadFile(src / c.source));
        ASSERT_TRUE(RemoveFile(out / c.source));
        ASSERT_TRUE(RemoveFile(out / "renamed.mox"));
    }
}

TEST_F(PackDriver, ExistingPackFileBlocksTheRun) {
    WriteFile(src / "notes.txt", {1, 2, 3});
    // With no swapPath set, a file already at out/notes.$$rp stops the run before packing.
    WriteFile(out / "notes.$$rp", {7, 7});
    ScriptedWindow enc = Encode(Window(), src / "notes.txt");
    EXPECT_EQ(enc.boxes, std::vector<std::string>{"plain: file extension reserved!"});
    // The log names the file in the way.
    ASSERT_EQ(enc.log.size(), 1u);
    EXPECT_NE(enc.log[0].find(out / "notes.$$rp"), std::string::npos) << enc.log[0];
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"notes.$$rp"});
    // The blocking file keeps its two bytes untouched.
    EXPECT_EQ(ReadFile(out / "notes.$$rp"), (std::vector<uint8_t>{7, 7}));
    // After refusing, the window is back to idle.
    EXPECT_FALSE(enc.busy);
    EXPECT_FALSE(enc.cancelEnabled);
    // A dangling link at the name blocks it too, and is never written through.
    ASSERT_TRUE(RemoveFile(out / "notes.$$rp"));
    // The link's target src/target does not exist; a run that wrote through the link would create
    // it.
    std::filesystem::create_symlink(src / "target", out / "notes.$$rp");
    enc = Encode(Window(), src / "notes.txt");
    EXPECT_EQ(enc.boxes, std::vector<std::string>{"plain: file extension reserved!"});
    EXPECT_FALSE(FileExists(src / "target"));
}

TEST_F(PackDriver, CancelDuringPackingLeavesNothing) {
    // 8 << 20 is 8 MiB of random bytes; cancel is reported on the third pump.
    WriteFile(src / "big.bin", testing::RandomBytes(8 << 20, 3));
    ScriptedWindow w = Window();
    w.cancelAfterPumps = 3;
    ScriptedWindow enc = Encode(w, src / "big.bin");
    EXPECT_EQ(enc.boxes, std::vector<std::string>{"plain: User Aborted Operation"});
    // Neither a container nor a pack file is left in out, and the source is kept.
    EXPECT_TRUE(out.Entries().empty());
    EXPECT_TRUE(FileExists(src / "big.bin"));
}

TEST_F(PackDriver, UnpackFailuresLoseOnlyTheDecodedArchive) {
    // An archive with two entries, encrypted as if it were a packed single file.
    WriteFile(src / "a.txt", {1});
    WriteFile(src / "b.txt", {2});
    // The external zip tool builds a two-entry archive in src; renaming it to .$$rp makes the
    // encode below store $$rp as its extension.
    const auto zipped = testing::RunProcess("/usr/bin/zip", {"-q", "two.zip", "a.txt", "b.txt"}, src.Folder());
    ASSERT_EQ(zipped.status, 0) << zipped.err;
    ASSERT_TRUE(MoveInto(src / "two.zip", src / "two.$$rp"));
    ScriptedWindow plain = Window(kMethodCodeFile);
    // With pack off the archive is encrypted as an ordinary file, yet the failure box below shows
    // the decoder still tries to unpack it.
    plain.settings.pack = false;
    Encode(plain, src / "two.$$rp");
    ScriptedWindow dec = Decode(plain, out / "two.mox");
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Error founded, then attempting to unpack source!"});
    // Both entries were extracted before the failure, and the decoded archive itself is gone.
    EXPECT_EQ(out.Entries(), (std::vector<std::string>{"a.txt", "b.txt", "two.mox"}));
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);

    // Declining to replace the one file of a packed container keeps the old file.
    WriteFile(src / "keep.txt", {5, 5, 5});
    Encode(Window(), src / "keep.txt");
    // A one-byte file takes the name the packed container will restore.
    WriteFile(out / "keep.txt", {9});
    ScriptedWindow no = Window();
    // The single scripted answer declines the replace prompt.
    no.answers = {false};
    dec = Decode(no, out / "keep.mox");
    EXPECT_EQ(dec.boxes, (std::vector<std::string>{"ask: File Exists Alert: Replace existing file keep.txt?",
                                                   "warning: Error founded, then attempting to unpack source!"}));
    EXPECT_EQ(ReadFile(out / "keep.txt"), std::vector<uint8_t>{9});
    // The decoded archive is removed even though unpacking failed.
    EXPECT_FALSE(FileExists(out / "keep.$$rp"));
}

// The archive decoded from a packed container never has a name the user knows: when it cannot be
// created, the log names the container and the folder.
TEST_F(PackDriver, AnArchiveThatCannotBeCreatedIsNamedByItsContainer) {
    WriteFile(src / "notes.txt", {1, 2, 3});
    Encode(Window(), src / "notes.txt");
    // A regular file named plain means the destination plain/ cannot be a folder.
    WriteFile(out / "plain", {7});
    ScriptedWindow w = Window();
    w.destination = out / "plain/";
    const ScriptedWindow dec = Decode(w, out / "notes.mox");
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
    EXPECT_NE(std::find(dec.log.begin(), dec.log.end(),
                        "Can't create the archive of " + (out / "notes.mox") + " in " + (out / "plain/") +
                            ": Not a directory"),
              dec.log.end())
        << ::testing::PrintToString(dec.log);
    // No log line or message box may show the $$r name of the internal archive.
    for (const auto& lines : {dec.log, dec.boxes}) {
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("$$r"), std::string::npos) << line;
        }
    }
}

// Python's zipfile writes what libzip and zip refuse to: two entries of one name, a link entry.
void MakeHostileZip(const std::string& folder, const std::string& name, const std::string& entries) {
    // entries is appended as Python source, so rows pass statements that use z and link. link
    // writes an entry marked as made on Unix (create_system 3), whose mode in the top 16 bits of
    // external_attr, 0o120777, is a symbolic link; the entry's data is the target. Warnings are
    // silenced because zipfile warns on a duplicate name.
    const std::string script = "import zipfile, warnings\n"
                               "warnings.simplefilter('ignore')\n"
                               "z = zipfile.ZipFile('" +
                               name +
                               "', 'w')\n"
                               "def link(name, target):\n"
                               "    info = zipfile.ZipInfo(name)\n"
                               "    info.create_system = 3\n"
                               "    info.external_attr = 0o120777 << 16\n"
                               "    z.writestr(info, target)\n" +
                               entries + "z.close()\n";
    // Runs in folder, so the archive is written there under name.
    const auto made = testing::RunProcess("/usr/bin/python3", {"-c", script}, folder);
    ASSERT_EQ(made.status, 0) << made.err;
}

// A packed single file is one file: an archive in its place whose entries are not all extracted
// fails the run, and an archive whose two files would take one name writes nothing at all.
TEST_F(PackDriver, APackedFileThatDoesNotArriveWholeFailsTheRun) {
    // Each row gives the Python entries, the scripted answers, the end of a log line the run must
    // write, and the files that may stay in out besides the container. two-folders shows that
    // entries in different folders still clash on their base name. twice-yes shows that answering
    // yes to prompts changes nothing. link-and-file extracts its plain file while the run still
    // fails.
    const struct {
        const char* name;
        const char* entries;
        std::vector<bool> answers;
        const char* logged; // the end of a line of the run's log
        std::vector<std::string> after;
    } rows[] = {
        {"twice",
         "z.writestr('x.txt', 'first')\nz.writestr('x.txt', 'second')\n",
         {},
         "x.txt: the archive holds more than one file of this name; nothing was extracted",
         {}},
        {"twice-yes",
         "z.writestr('x.txt', 'first')\nz.writestr('x.txt', 'second')\n",
         {true, true},
         "x.txt: the archive holds more than one file of this name; nothing was extracted",
         {}},
        {"two-folders",
         "z.writestr('a/x.txt', 'first')\nz.writestr('b/x.txt', 'second')\n",
         {true, true},
         "x.txt: the archive holds more than one file of this name; nothing was extracted",
         {}},
        {"link", "link('x.txt', '/etc/passwd')\n", {}, "Skipped symbolic link archive entry: x.txt", {}},
        {"link-and-file",
         "link('l.txt', '/etc/passwd')\nz.writestr('x.txt', 'data')\n",
         {},
         "Skipped symbolic link archive entry: l.txt",
         {"x.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The name ends in .$$rp so the encode below stores that extension.
        const std::string archive = std::string(row.name) + ".$$rp";
        MakeHostileZip(src.Folder(), archive, row.entries);
        ScriptedWindow plain = Window(kMethodCodeFile);
        plain.settings.pack = false;
        // Encrypted with pack off, as in the unpack failure test above, so the decode unpacks it
        // like a packed container.
        Encode(plain, src / archive);
        const std::string container = out / (std::string(row.name) + ".mox");
        ASSERT_TRUE(FileExists(container));
        ScriptedWindow w = Window();
        w.answers.assign(row.answers.begin(), row.answers.end());
        const ScriptedWindow dec = Decode(w, container);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
        const bool logged = std::any_of(dec.log.begin(), dec.log.end(),
                                        [&](const std::string& line) { return line.ends_with(row.logged); });
        EXPECT_TRUE(logged) << ::testing::PrintToString(dec.log);
        std::vector<std::string> written = out.Entries();
        // The container is taken out of the list before it is compared with the row's remaining
        // files.
        written.erase(std::find(written.begin(), written.end(), std::string(row.name) + ".mox"));
        EXPECT_EQ(written, row.after);
        for (const auto& name : row.after) {
            ASSERT_TRUE(RemoveFile(out / name));
        }
        // The row's files and the container are removed so the next row starts with an empty out.
        ASSERT_TRUE(RemoveFile(container));
    }
}

TEST_F(PackDriver, MemoryModeWritesPlainOutputsAtTheEnd) {
    const auto plain = testing::RandomBytes(30000, 4);
    WriteFile(src / "m.bin", plain);
    // Memory mode without packing; the decoded data is held until the run ends.
    ScriptedWindow w = Window(kMethodBFish);
    w.settings.pack = false;
    w.settings.onDisk = false;
    Encode(w, src / "m.bin");

    // An existing m.bin forces the replace prompt when the output is written.
    WriteFile(out / "m.bin", {1, 2});
    ScriptedWindow no = w;
    no.answers = {false};
    ScriptedWindow dec = Decode(no, out / "m.mox");
    EXPECT_EQ(ReadFile(out / "m.bin"), (std::vector<uint8_t>{1, 2}));
    // Declining leaves no Writing line at all, since the write happens only at the end.
    for (const auto& line : dec.log) {
        EXPECT_EQ(line.rfind("Writing", 0), std::string::npos) << line;
    }

    ScriptedWindow yes = w;
    yes.answers = {true};
    dec = Decode(yes, out / "m.mox");
    EXPECT_EQ(ReadFile(out / "m.bin"), plain);
    // After accepting, the last three lines are the deferred write, its completion and the restore
    // line.
    EXPECT_EQ(dec.log[dec.log.size() - 3], "Writing " + (out / "m.bin") + "...");
    EXPECT_EQ(dec.log[dec.log.size() - 2], "Completed.");
    EXPECT_EQ(dec.log.back(), "Restored to " + out / "m.bin");

    // A wrong password drops the data: nothing is written.
    ASSERT_TRUE(RemoveFile(out / "m.bin"));
    ScriptedWindow wrong = w;
    wrong.SetPassword("not the password");
    dec = Decode(wrong, out / "m.mox");
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"m.mox"});
}

class MultiSetDriver : public PackDriver {
protected:
    // Builds set/ with files in a and a/b and z.txt at the root, plus keep/other.txt and
    // sibling.txt, which the selection leaves out, so deleting must spare them.
    void SetUp() override {
        std::filesystem::create_directories(src / "set/a/b");
        std::filesystem::create_directories(src / "set/keep");
        WriteFile(src / "set/a/x.txt", {1, 2, 3});
        WriteFile(src / "set/a/b/y.txt", {4, 5});
        WriteFile(src / "set/z.txt", {6});
        WriteFile(src / "set/keep/other.txt", {7});
        WriteFile(src / "set/sibling.txt", {8});
    }
    // A set as the virtual drive window hands it over after "Process all" with the root path.
    MultiFileSelection Selection() {
        MultiFileSelection s;
        s.mainFile = "bundle";
        s.rootPath = src / "set/";
        // Paths relative to rootPath.
        s.fileList = {"a/x.txt", "a/b/y.txt", "z.txt"};
        // 3 + 2 + 1 bytes of the three listed files.
        s.fullFilesSize = 6;
        // The folder a was gathered whole; the root and the files' own folders were not named.
        s.folders = {src / "set/a/", src / "set/a/b/"};
        return s;
    }
};

TEST_F(MultiSetDriver, EncodeDeleteAfterAndExtractMode) {
    ScriptedWindow w = Window(kMethodTDes);
    w.settings.pack = false;
    w.settings.multi = true;
    w.settings.deleteAfter = true;
    w.multiSet = Selection();
    // The working directory must not matter for what gets deleted.
    const std::string cwd = CurrentDirectory();
    // The run happens with out as the working directory; names resolved against it instead of
    // rootPath would miss the set.
    ASSERT_EQ(::chdir(out.Folder().c_str()), 0);
    EncodeRun(w, context);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    ASSERT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(w.procMode, "Internal TripleDES");
    // After the files, the listed folders go deepest first; finally the root, shown by its empty
    // relative name, cannot be removed because keep/ and sibling.txt remain.
    const std::vector<std::string> expected{"Encrypting MultiPathFiles()",
                                            "Encrypting with TripleDES method",
                                            "Encrypting completed with 0 errors.",
                                            "Written to " + out / "bundle.mox",
                                            "Deleting x.txt ... done.",
                                            "Deleting y.txt ... done.",
                                            "Deleting z.txt ... done.",
                                            "trying root / done.",
                                            "Deleting dir a/b/ ... done.",
                                            "Deleting dir a/ ... done.",
                                            "Deleting dir  ... can't",
                                            w.log.back()};
    EXPECT_EQ(w.log, expected);
    EXPECT_EQ(ReadFile(src / "set/keep/other.txt"), std::vector<uint8_t>{7});
    EXPECT_EQ(ReadFile(src / "set/sibling.txt"), std::vector<uint8_t>{8});
    // a went together with its subfolder b.
    EXPECT_FALSE(std::filesystem::exists(src / "set/a"));
    EXPECT_EQ(CurrentDirectory(), cwd);
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"bundle.mox"});

    // Decoding hands the set to the virtual drive window in extract mode, then removes the archive.
    std::vector<std::string> shown;
    ScriptedWindow d = Window(kMethodTDes);
    // Receives the Unpacker that the decode hands to the virtual drive window and lists its
    // entries in archive order.
    d.onShowMultiFileSet = [&](Unpacker& unzip) {
        if (unzip.ReadDirectory()) {
            for (const auto& e : unzip.Directory()) {
                shown.push_back(e.name);
            }
        }
    };
    ScriptedWindow dec = Decode(d, out / "bundle.mox");
    EXPECT_EQ(shown, (std::vector<std::string>{"a/x.txt", "a/b/y.txt", "z.txt"}));
    // The decrypted archive is removed after being shown, leaving only the container.
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"bundle.mox"});
    // The window records that it was opened in extract mode.
    EXPECT_NE(std::find(dec.calls.begin(), dec.calls.end(), "virtual drive extract"), dec.calls.end());
}

TEST_F(MultiSetDriver, WindowClosedWithoutOkDoesNothing) {
    // multi is set but no multiSet is given, as when the virtual drive window closes without OK;
    // the run must log, ask and write nothing.
    ScriptedWindow w = Window();
    w.settings.multi = true;
    EncodeRun(w, context);
    EXPECT_TRUE(w.log.empty());
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_TRUE(out.Entries().empty());
}

} // namespace
} // namespace tarnwick
