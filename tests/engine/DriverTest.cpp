/*
 * Tests the encode and decode drivers end to end, through a ScriptedWindow that plays the user: a
 * test writes files into a temporary folder, calls EncodeRun or DecodeRun with one shared
 * EngineContext, then checks the window's log, message boxes, progress and button state, the
 * folder's entries, and LastRunOutcome. SetUp fills one window script with password, method and
 * destination. Encode and Decode run on copies of it, so answers or settings a test puts on that
 * window reach every later run of that test. onPump hooks act in the middle of a run, for instance
 * cutting or changing a file or starting a nested run. FailingDevice wraps the context's output
 * opener so that writes fail after a byte budget.
 */
#include "base/Files.h"
#include "base/Format.h"
#include "ciphers/CodeFile.h"
#include "engine/Drivers.h"
#include "tests/support/FailingDestinations.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

// dir is both source folder and destination for most tests, so its entry list shows everything a
// run wrote or left behind.
class DriverTest : public ::testing::Test {
protected:
    // Decode's default password repeats this one; a test that gives the window another password
    // must also pass that password to Decode, as the empty-source test does.
    void SetUp() override {
        window.SetPassword("correct horse under a purple umbrella");
        window.settings.method = kMethodCodeFile;
        window.destination = dir.Folder();
    }

    // Encodes path with the current window script and returns the new window for inspection.
    ScriptedWindow Encode(const std::string& path) {
        // The run works on a copy, so what it consumes or records never reaches the fixture's
        // window; answers or cancelAfterPumps set on window are seen afresh by each later run.
        ScriptedWindow w = window;
        w.filesToEncode = {path};
        EncodeRun(w, context);
        return w;
    }

    ScriptedWindow Decode(const std::string& container,
                          const std::string& password = "correct horse under a purple umbrella") {
        ScriptedWindow w = window;
        w.SetPassword(password);
        w.filesToDecode = {container};
        DecodeRun(w, context);
        return w;
    }

    TempDir dir;
    ScriptedWindow window;
    // Shared by every run in a test: LastRunOutcome(context) reports only the most recent run, and
    // context.openOutput can be swapped to wrap each output device.
    EngineContext context;
};

TEST_F(DriverTest, EmptySourceGivesHeaderWhoseCheckIsTheTableSum) {
    WriteFile(dir / "empty.txt", {});
    window.SetPassword("correct horse");
    ScriptedWindow enc = Encode(dir / "empty.txt");
    const auto bytes = ReadFile(dir / "empty.mox");
    // An empty source yields only the 12-byte header, with no body after it.
    ASSERT_EQ(bytes.size(), 12u);
    const auto header = ContainerHeader::Parse(std::span<const uint8_t, 12>(bytes.data(), 12));
    // The byte sum of table 1 mixed with "correct horse", frozen from a separate
    // implementation.
    EXPECT_EQ(header.checkSum, 1048209u);
    EXPECT_EQ(header.method, 1);
    // The same version number that RecognitionStops expects the reader to name "1.5a".
    EXPECT_EQ(header.version, 307);
    EXPECT_EQ(header.StoredExtension(), "txt");
    EXPECT_EQ(enc.progress, 100);
    EXPECT_EQ(enc.log[0], "The method \"1st\" only keeps casual eyes out; use VTR+ for secrets.");
    // A password guessed in moments is told of in the log before the run's first line.
    EXPECT_EQ(enc.log[1], "Warning: this password could be guessed in under a second by someone who has the "
                          "container; a longer passphrase is much safer.");
    // log[3] lies between this line and the completion line and is not checked here.
    EXPECT_EQ(enc.log[2], "Encrypting empty.txt");
    EXPECT_EQ(enc.log[4], "Encrypting completed with 0 errors.");
    EXPECT_EQ(enc.log[5], "Written to " + dir / "empty.mox");
    EXPECT_EQ(enc.log[6], "Completed for 0 s.");

    // The source is removed first, so its reappearance with size 0 can only come from the decode.
    ASSERT_TRUE(RemoveFile(dir / "empty.txt"));
    Decode(dir / "empty.mox", "correct horse");
    EXPECT_TRUE(FileExists(dir / "empty.txt"));
    EXPECT_EQ(FileSize(dir / "empty.txt"), 0);
}

// A container takes the source's stem plus ".mox", or ".mo1" when the source already ends in .mox.
// The restored name comes from the four extension bytes kept in the header: "torrent" keeps only
// "torr", so report.torrent comes back as report.torr. For archive.tar.gz, "gz" is stored whole.
TEST_F(DriverTest, RestoredNames) {
    const struct {
        const char* source;
        const char* container;
        const char* restored;
    } cases[] = {
        {"report.torrent", "report.mox", "report.torr"},
        {"notes.mox", "notes.mo1", "notes.mox"},
        {"README", "README.mox", "README"},
        {"archive.tar.gz", "archive.tar.mox", "archive.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // A fresh output folder per case, so each existence check sees only that case's container.
        TempDir out;
        window.destination = out.Folder();
        const auto plain = testing::RandomBytes(100, 1);
        WriteFile(dir / c.source, plain);
        Encode(dir / c.source);
        ASSERT_TRUE(FileExists(out / c.container));
        Decode(out / c.container);
        EXPECT_EQ(ReadFile(out / c.restored), plain);
    }
}

TEST_F(DriverTest, FlippedBodyByteChangesOneByteAndFailsTheCheck) {
    const auto plain = testing::RandomBytes(30000, 5);
    WriteFile(dir / "f.bin", plain);
    Encode(dir / "f.bin");
    ASSERT_TRUE(RemoveFile(dir / "f.bin"));
    auto container = ReadFile(dir / "f.mox");
    // Offset 12 skips the header, so this flips one bit of body byte 20000.
    container[12 + 20000] ^= 0x10;
    WriteFile(dir / "f.mox", container);

    // The body decrypts to the plaintext with exactly one byte changed...
    CodeFileCipher cipher;
    // Method 1 and the fixture's password: the same key the driver used, so any difference from
    // plain comes from the flipped bit alone.
    ASSERT_TRUE(cipher.Load(1, "correct horse under a purple umbrella"));
    cipher.Begin(true);
    // Only the first plain.size() bytes are compared, so the count shows the cipher carries the
    // flipped byte through without spreading it to its neighbours.
    std::vector<uint8_t> body(container.begin() + 12, container.end());
    cipher.Apply(body.data(), body.size());
    std::size_t differences = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        differences += body[i] != plain[i];
    }
    EXPECT_EQ(differences, 1u);

    // ...and the driver rejects it, leaving nothing behind.
    ScriptedWindow dec = Decode(dir / "f.mox");
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
    // f.bin was removed before the decode, so a lone f.mox shows the rejected decode left no
    // partial output.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.mox"});
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
}

// Too short a password stops both drivers before any file is taken: the single path still in
// filesToEncode shows the list was never consumed, and the last call returns focus to the password
// field.
TEST_F(DriverTest, PasswordPrecheck) {
    const struct {
        const char* password;
        const char* box;
    } cases[] = {{"", "information: First enter password!"}, {"abc", "information: Password length minimum 4 chars!"}};
    for (const auto& c : cases) {
        ScriptedWindow w = window;
        w.SetPassword(c.password);
        w.filesToEncode = {dir / "never"};
        EncodeRun(w, context);
        EXPECT_EQ(w.boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(w.calls.back(), "focus password");
        EXPECT_EQ(w.filesToEncode.size(), 1u) << "the open dialog must not be shown";
        ScriptedWindow d = window;
        d.SetPassword(c.password);
        DecodeRun(d, context);
        EXPECT_EQ(d.boxes, std::vector<std::string>{c.box});
    }
    // Four characters typed are enough even when they are multi-byte.
    ScriptedWindow w = window;
    // Eight bytes that make up four two-byte characters; passwordChars carries that count of 4,
    // and the run goes through with no box.
    w.settings.password = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    w.settings.passwordChars = 4;
    WriteFile(dir / "u.txt", {1, 2, 3});
    w.filesToEncode = {dir / "u.txt"};
    EncodeRun(w, context);
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_TRUE(FileExists(dir / "u.mox"));
}

// With no file chosen, neither driver logs, shows a box or writes anything.
TEST_F(DriverTest, NothingChosenEndsSilently) {
    ScriptedWindow enc = window;
    EncodeRun(enc, context);
    ScriptedWindow dec = window;
    DecodeRun(dec, context);
    EXPECT_TRUE(enc.log.empty() && enc.boxes.empty());
    EXPECT_TRUE(dec.log.empty() && dec.boxes.empty());
    EXPECT_TRUE(dir.Entries().empty());
}

// The early stops of the reader: their log lines and no box; an unknown method code is named with the
// container.
TEST_F(DriverTest, RecognitionStops) {
    // A serialized header followed by 40 filler bytes, long enough to pass the length check, so
    // the reader stops only on the method or version given.
    const auto headerWith = [](uint16_t method, uint16_t version) {
        ContainerHeader h;
        h.SetExtension("txt");
        h.method = method;
        h.version = version;
        const auto bytes = h.Serialize();
        std::vector<uint8_t> out(bytes.size() + 40, 0x5A);
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return out;
    };
    const std::string folder = dir.Folder();
    // A 5-byte file is shorter than the 12-byte header. Method codes 7 and 0, and method 6 under
    // the older version, are refused with the container named. Version 0x0200 gets past
    // recognition and is refused only after the version and method lines.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> log;
    } cases[] = {
        {"short.mox", {1, 2, 3, 4, 5}, {"Not a DAVuve file!"}},
        {"seven.mox",
         headerWith(7, 307),
         {"Unsupported code in file!",
          folder + "seven.mox: method code 7 in a container of version 1.5a is not one this program reads"}},
        {"zero.mox",
         headerWith(0, 307),
         {"Unsupported code in file!",
          folder + "zero.mox: method code 0 in a container of version 1.5a is not one this program reads"}},
        {"aes-old.mox",
         headerWith(6, 0x012A),
         {"Unsupported code in file!",
          folder + "aes-old.mox: method code 6 in a container of version 1.4b is not one this program reads"}},
        {"v2.mox",
         headerWith(1, 0x0200),
         {"Decrypting v2.mox", "File version 2.0", "Encrypted by 1 method", "This version of file is unsupported"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, c.bytes);
        ScriptedWindow dec = Decode(dir / c.name);
        EXPECT_EQ(dec.log, c.log);
        EXPECT_TRUE(dec.boxes.empty());
        // The output a decode would make: the stem before the first dot plus the header's "txt",
        // e.g. "seven.mox" gives "seven.txt".
        EXPECT_FALSE(FileExists(dir / (std::string(c.name).substr(0, std::string(c.name).find('.')) + ".txt")));
    }
}

// Whatever way a run ends, its Cancel button is off again afterwards.
TEST_F(DriverTest, EveryRunEndsWithItsCancelButtonOff) {
    WriteFile(dir / "a.txt", testing::RandomBytes(3000, 3));
    // Three bytes, shorter than any header: the "not a container" case.
    WriteFile(dir / "short.mox", std::vector<uint8_t>{1, 2, 3});
    // Makes a.mox, which the decode and wrong-password cases need.
    Encode(dir / "a.txt");
    const struct {
        const char* name;
        std::function<ScriptedWindow()> run;
    } cases[] = {
        {"encoded", [&] { return Encode(dir / "a.txt"); }},
        {"no source", [&] { return Encode(dir / "missing.txt"); }},
        {"container kept (No)",
         [&] {
             // Set on the fixture window, so {false} stays in force for every case after this one.
             window.answers = {false};
             return Encode(dir / "a.txt");
         }},
        {"pack into a missing swap folder",
         [&] {
             ScriptedWindow w = window;
             w.settings.pack = true;
             w.settings.swapPath = dir / "no-such-folder/";
             w.filesToEncode = {dir / "a.txt"};
             EncodeRun(w, context);
             return w;
         }},
        {"decoded",
         [&] {
             // With a.txt gone, the decode writes its output without a replace question.
             std::filesystem::remove(dir / "a.txt");
             return Decode(dir / "a.mox");
         }},
        {"not a container", [&] { return Decode(dir / "short.mox"); }},
        {"wrong password", [&] { return Decode(dir / "a.mox", "wrong horse"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedWindow w = c.run();
        // A non-empty procFile shows the run really started, so the check on the Cancel button is
        // not met by a run that never began.
        EXPECT_FALSE(w.procFile.empty()) << "the run never began";
        EXPECT_FALSE(w.cancelEnabled);
    }
}

TEST_F(DriverTest, ReplaceConfirmationForContainerAndOutput) {
    const auto first = testing::RandomBytes(3000, 1);
    WriteFile(dir / "r.txt", first);
    Encode(dir / "r.txt");
    const auto container = ReadFile(dir / "r.mox");

    // No: nothing is written, nothing logged.
    WriteFile(dir / "r.txt", testing::RandomBytes(3000, 2));
    // With no answer scripted, the replace question counts as No: one ask box, an empty log and
    // the old container unchanged.
    ScriptedWindow no = Encode(dir / "r.txt");
    EXPECT_EQ(no.boxes, std::vector<std::string>{"ask: File " + (dir / "r.mox") + " already exists, replace it ?"});
    EXPECT_TRUE(no.log.empty());
    EXPECT_EQ(ReadFile(dir / "r.mox"), container);

    // Yes: replaced.
    window.answers = {true};
    Encode(dir / "r.txt");
    EXPECT_NE(ReadFile(dir / "r.mox"), container);

    // Decoding onto an existing output: No keeps the old file untouched, says so and fails.
    WriteFile(dir / "r.txt", first);
    window.answers = {false};
    ScriptedWindow dec = Decode(dir / "r.mox");
    EXPECT_EQ(ReadFile(dir / "r.txt"), first);
    // Three lines of decoding precede the refusal at log[3].
    ASSERT_EQ(dec.log.size(), 4u);
    EXPECT_EQ(dec.log[3], "File " + (dir / "r.txt") + " was not replaced; nothing was written.");
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
    // The extra parentheses keep the braced list's comma from splitting the macro arguments.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"r.mox", "r.txt"}));
}

TEST_F(DriverTest, CancelLeavesNoContainer) {
    // One run cancels at the first chunk pump and one at the third; both must leave only the
    // source behind.
    for (int cancelAt : {1, 3}) {
        SCOPED_TRACE(cancelAt);
        WriteFile(dir / "big.bin", testing::RandomBytes(10240 * 5, 4));
        window.cancelAfterPumps = cancelAt + 1; // the first pump belongs to the progress start
        ScriptedWindow enc = Encode(dir / "big.bin");
        EXPECT_EQ(enc.boxes, std::vector<std::string>{"warning: Operation canceled!"});
        // Four lines, the last the elapsed time; big.bin as the only entry shows the partly
        // written big.mox was discarded.
        EXPECT_EQ(enc.log.size(), 4u);
        EXPECT_EQ(enc.log.back().rfind("Completed for ", 0), 0u);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
    }
    // -1 turns scripted cancelling off, so this encode completes and gives the decode a container.
    window.cancelAfterPumps = -1;
    Encode(dir / "big.bin");
    ASSERT_TRUE(RemoveFile(dir / "big.bin"));
    window.cancelAfterPumps = 3;
    ScriptedWindow dec = Decode(dir / "big.mox");
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Operation canceled!"});
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.mox"});
}

// A device that accepts limit bytes and then fails every write.
class FailingDevice : public OutputDevice {
public:
    FailingDevice(std::unique_ptr<OutputDevice> inner, std::size_t limit) : m_inner(std::move(inner)), m_left(limit) {}
    bool Write(const uint8_t* data, std::size_t count) override {
        // A write that would cross the limit is refused whole: none of its bytes reach the wrapped
        // device.
        if (count > m_left) {
            m_left = 0;
            return false;
        }
        m_left -= count;
        return m_inner->Write(data, count);
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) override {
        return m_inner->WriteAt(offset, data, count);
    }
    bool Close() override { return m_inner->Close(); }
    CommitResult Commit() override { return m_inner->Commit(); }
    void Discard() override { m_inner->Discard(); }
    std::string ReadablePath() override { return m_inner->ReadablePath(); }

private:
    std::unique_ptr<OutputDevice> m_inner;
    std::size_t m_left;
};

TEST_F(DriverTest, WriteFailuresAreCountedAndSkipDeleteAfter) {
    WriteFile(dir / "w.bin", testing::RandomBytes(10240 * 4, 8));
    // The default opener is captured by value and still opens the real file; the wrapper only sits
    // in front of it.
    auto defaultOpen = context.openOutput;
    context.openOutput =
        [defaultOpen](const std::string& path,
                      const std::optional<FileIdentity>& replaceable) -> std::unique_ptr<OutputDevice> {
        // The budget fits the 12-byte header and 2 × 10240 bytes. Of the 40960-byte source, the
        // writes past that fail, and the log expects 2 errors.
        return std::make_unique<FailingDevice>(defaultOpen(path, replaceable), 12 + 10240 * 2);
    };
    window.settings.deleteAfter = true;
    ScriptedWindow enc = Encode(dir / "w.bin");
    EXPECT_EQ(enc.log[3], "Encrypting completed with 2 errors.");
    EXPECT_TRUE(FileExists(dir / "w.bin")) << "a source is deleted only after a clean run";
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
}

// A source that fails to read (here: the start of this process's own memory, which gives EIO) never
// ends in a container that looks complete, and delete after never touches it.
TEST_F(DriverTest, ReadErrorLeavesNoContainer) {
    window.settings.deleteAfter = true;
    ScriptedWindow enc = Encode("/proc/self/mem");
    EXPECT_EQ(enc.boxes, std::vector<std::string>{"warning: File read error!"});
    // An empty folder: neither a container nor a partial file remains.
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
}

// A file cut while it is read (a source being encoded, a container being decoded) is a read error:
// the reader sees an early end, and nothing that looks complete is written.
TEST_F(DriverTest, FileCutWhileReadLeavesNoOutput) {
    for (const bool encode : {true, false}) {
        SCOPED_TRACE(encode ? "encode" : "decode");
        // 3 MiB of pattern bytes, cut below to 1536 KiB, half their length.
        WriteFile(dir / "cut.bin", testing::PatternBytes(3 << 20, 12));
        ScriptedWindow w = window;
        std::string read = dir / "cut.bin";
        if (encode) {
            w.filesToEncode = {read};
        } else {
            // Makes cut.mox and removes the source, so the decode case has only the container to
            // read and its output would be a new cut.bin.
            Encode(read);
            ASSERT_TRUE(RemoveFile(read));
            read = dir / "cut.mox";
            w.filesToDecode = {read};
        }
        bool cut = false;
        // In the chunk loop, while the reader still holds its first block of the file.
        w.onPump = [&] {
            if (!cut && w.busy) {
                // cut turns true only once truncate succeeds, so the assertion below proves the
                // file really shrank during the run.
                cut = ::truncate(read.c_str(), 1536 * 1024) == 0;
            }
        };
        if (encode) {
            EncodeRun(w, context);
        } else {
            DecodeRun(w, context);
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(w.boxes, std::vector<std::string>{"warning: File read error!"});
        EXPECT_EQ(w.log.back().rfind("Completed for ", 0), 0u);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{encode ? "cut.bin" : "cut.mox"});
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
        // Removes what is left, so the next iteration starts with an empty folder.
        ASSERT_TRUE(RemoveFile(read));
    }
}

// A source or container that cannot be opened (no read permission, or a folder that cannot be
// searched) stops the run with "File open error!" and a log line naming it and why, before anything is written.
TEST_F(DriverTest, UnopenableFilesStopTheRun) {
    // closed.* get mode 0 and cannot be read. locked/ gets 0600, which lacks the search bit, so
    // the copies inside it cannot be opened although their own modes allow it.
    WriteFile(dir / "u.txt", testing::RandomBytes(3000, 6));
    Encode(dir / "u.txt");
    ASSERT_TRUE(std::filesystem::create_directory(dir / "locked"));
    std::filesystem::copy_file(dir / "u.mox", dir / "locked/u.mox");
    std::filesystem::copy_file(dir / "u.txt", dir / "locked/u.txt");
    std::filesystem::rename(dir / "u.mox", dir / "closed.mox");
    std::filesystem::rename(dir / "u.txt", dir / "closed.txt");
    ASSERT_EQ(::chmod((dir / "closed.mox").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "closed.txt").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0600), 0);
    // Snapshot of the entries: a run stopped at opening must add and remove nothing.
    const std::vector<std::string> before = dir.Entries();

    const struct {
        bool encode;
        const char* path;
    } cases[] = {{false, "closed.mox"}, {false, "locked/u.mox"}, {true, "closed.txt"}, {true, "locked/u.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedWindow w = window;
        const std::string path = dir / c.path;
        (c.encode ? w.filesToEncode : w.filesToDecode).push_back(path);
        {
            testing::ActingAsNobody nobody;
            if (c.encode) {
                EncodeRun(w, context);
            } else {
                DecodeRun(w, context);
            }
        }
        EXPECT_EQ(w.boxes, std::vector<std::string>{"warning: File open error!"});
        EXPECT_EQ(w.log, std::vector<std::string>{"Can't open " + path + ": Permission denied"});
        EXPECT_FALSE(w.cancelEnabled);
        EXPECT_FALSE(w.busy);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
        EXPECT_EQ(dir.Entries(), before);
    }
    // Search permission back; two entries show both copies inside are still there.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0700), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "locked"), {}), 2);
}

// A stored name that restores to nothing usable (the folder itself or its parent) is refused with
// its log line, and nothing is written.
TEST_F(DriverTest, UnusableStoredNamesAreRefused) {
    WriteFile(dir / "n.txt", testing::RandomBytes(500, 7));
    Encode(dir / "n.txt");
    const auto good = ReadFile(dir / "n.mox");
    // Both files go, so the empty dir checked later proves no decode wrote outside its own folder.
    ASSERT_TRUE(RemoveFile(dir / "n.mox"));
    ASSERT_TRUE(RemoveFile(dir / "n.txt"));
    const struct {
        const char* container;
        std::array<uint8_t, 4> extension;
    } cases[] = {
        {".mox", {0, 0, 0, 0}},        // restores to ""
        {".mox", {'/', '/', 1, 0x7F}}, // only unsafe bytes: again ""
        {"..mox", {0, 0, 0, 0}},       // "."
        {"...mox", {'\\', 0, 0, 0}},   // ".."
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        TempDir out;
        auto bytes = good;
        // The first four bytes are the stored extension; the rest of the good container is kept,
        // so only the name is at fault.
        std::copy(c.extension.begin(), c.extension.end(), bytes.begin());
        WriteFile(out / c.container, bytes);
        window.destination = out.Folder();
        ScriptedWindow dec = Decode(out / c.container);
        ASSERT_EQ(dec.log.size(), 4u) << ::testing::PrintToString(dec.log);
        EXPECT_EQ(dec.log[3], "The stored file name is not usable; nothing was written.");
        EXPECT_TRUE(dec.boxes.empty()) << dec.boxes.front();
        // Only the doctored container: no output and no leftover under any name.
        EXPECT_EQ(out.Entries(), std::vector<std::string>{c.container});
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
    }
}

TEST_F(DriverTest, DeleteAfterForASingleSource) {
    WriteFile(dir / "d.txt", testing::RandomBytes(100, 3));
    window.settings.deleteAfter = true;
    ScriptedWindow enc = Encode(dir / "d.txt");
    EXPECT_EQ(enc.log[4], "Written to " + dir / "d.mox");
    // The source is deleted only after the container is written, and is logged by its full path.
    EXPECT_EQ(enc.log[5], "Deleting file " + (dir / "d.txt"));
    EXPECT_EQ(enc.log[6], "Completed");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"d.mox"});
}

TEST_F(DriverTest, SecondRunWhilePumpingIsIgnored) {
    WriteFile(dir / "a.bin", testing::RandomBytes(10240 * 3, 1));
    WriteFile(dir / "b.bin", testing::RandomBytes(100, 2));
    ScriptedWindow w = window;
    w.filesToEncode = {dir / "a.bin"};
    ScriptedWindow nested = window;
    nested.filesToEncode = {dir / "b.bin"};
    nested.filesToDecode = {dir / "a.mox"};
    // Both nested calls start while the outer encode is still running; the test expects them to
    // leave their file lists untouched and log nothing.
    w.onPump = [&] {
        EncodeRun(nested, context);
        DecodeRun(nested, context);
    };
    EncodeRun(w, context);
    EXPECT_TRUE(nested.log.empty());
    EXPECT_EQ(nested.filesToEncode.size(), 1u);
    EXPECT_EQ(nested.filesToDecode.size(), 1u);
    EXPECT_FALSE(FileExists(dir / "b.mox"));
    EXPECT_TRUE(FileExists(dir / "a.mox"));
    // Running() is false again once the outer run ends.
    EXPECT_FALSE(context.Running());
}

TEST_F(DriverTest, StoredExtensionCannotLeaveTheDestination) {
    WriteFile(dir / "x.txt", testing::RandomBytes(10, 1));
    Encode(dir / "x.txt");
    auto bytes = ReadFile(dir / "x.mox");
    // The extension bytes become "../q". The '/' is dropped, leaving "..q", so the decoded name is
    // "x" + "." + "..q" = "x...q", inside sub.
    bytes[0] = '.';
    bytes[1] = '.';
    bytes[2] = '/';
    bytes[3] = 'q';
    TempDir sub;
    WriteFile(sub / "x.mox", bytes);
    window.destination = sub.Folder();
    ScriptedWindow dec = Decode(sub / "x.mox");
    EXPECT_EQ(dec.log[3], "Unsafe characters were dropped from the stored extension.");
    // The check still passes (the header's extension is not part of it), and the file lands inside.
    EXPECT_EQ(sub.Entries(), (std::vector<std::string>{"x...q", "x.mox"}));
}

// A source written or grown after its opening and before its last read (plain, or packed by the
// workers, which read at most a few MiB ahead of the archive) is kept in the container as it was read,
// but the run names it and fails: the container decodes to what was read, the bytes changed before
// their read included.
TEST_F(DriverTest, ASourceChangedWhileReadIsKeptAsReadAndFailsTheRun) {
    // The source lives in src/, so the decoded changing.bin in dir never overwrites it and the two
    // can be compared.
    std::filesystem::create_directory(dir / "src");
    const std::string source = dir / "src/changing.bin";
    const std::string changedLine =
        "File " + source + " changed while it was packed; the stored copy may mix old and new contents.";
    constexpr off_t kSize = 24 << 20;
    const struct {
        const char* name;
        off_t at;
    } changes[] = {{"rewritten in place", kSize - 100}, {"appended to", kSize}};
    for (const bool pack : {false, true}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(pack ? "packed, " : "plain, ") + change.name);
            WriteFile(source, testing::RandomBytes(kSize, 5));
            ScriptedWindow w = window;
            w.settings.pack = pack;
            w.filesToEncode = {source};
            bool changed = false;
            w.onPump = [&] {
                // Changes once, as soon as progress shows reading has begun, while the end of the
                // file is still unread.
                if (!changed && w.progress > 0) {
                    const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
                    changed = ::pwrite(fd, "changed", 7, change.at) == 7;
                    ::close(fd);
                }
            };
            EncodeRun(w, context);
            ASSERT_TRUE(changed);
            EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
            // Named once only, even where packing reads the file through several workers.
            EXPECT_EQ(std::count(w.log.begin(), w.log.end(), changedLine), 1);
            EXPECT_NE(std::find(w.log.begin(), w.log.end(), "Encrypting completed with 1 errors."), w.log.end());
            EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);

            const ScriptedWindow dec = Decode(dir / "changing.mox");
            EXPECT_TRUE(dec.boxes.empty()) << dec.boxes.front();
            // The decoded copy equals the source as it now is, so the change made before the read
            // of that region is inside the container.
            EXPECT_EQ(ReadFile(dir / "changing.bin"), ReadFile(source));
            ASSERT_TRUE(RemoveFile(dir / "changing.bin"));
            ASSERT_TRUE(RemoveFile(dir / "changing.mox"));
        }
    }
}

} // namespace
} // namespace tarnwick
