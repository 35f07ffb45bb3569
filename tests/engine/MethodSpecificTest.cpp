/*
 * Checks behaviour particular to single methods through the encode and decode drivers. Each run is
 * driven by a ScriptedWindow whose log, message boxes and flags are compared afterwards. The VTR+
 * tests cover its log lines, the write-back flag stored in the container header and wrong
 * repetition counts. They also check that every early stop ends the engine session. The last test
 * cuts a sealed container's second chunk and expects the decoder to refuse it. All files go to the
 * fixture's TempDir, and the runs of one test share its EngineContext.
 */
#include "base/Files.h"
#include "base/Format.h"
#include "engine/Drivers.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"
#include "vtrplus/VTRplus.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

class MethodSpecific : public ::testing::Test {
protected:
    // Builds a window for one method with a fixed password and the temporary folder as
    // destination; tests change the other settings on the returned copy before running it.
    ScriptedWindow Window(int method) {
        ScriptedWindow w;
        w.SetPassword("engine password under a purple umbrella");
        w.settings.method = method;
        w.destination = dir.Folder();
        return w;
    }
    // No engine session may outlive a run, whichever way it ended.
    static void ExpectNoSessionLeft() { EXPECT_EQ(VTR_EndLastSession(), 0); }

    // Holds every source, container and decoded file; the tests remove what they create, so each
    // loop pass starts from the same folder contents.
    TempDir dir;
    // Passed to every EncodeRun and DecodeRun, so all runs of one test share it.
    EngineContext context;
};

TEST_F(MethodSpecific, VtrLogLinesHeaderAndTimes) {
    const auto plain = testing::RandomBytes(20000, 1);
    // Both passes reuse the same 20000 plaintext bytes and file names, so each pass deletes what
    // it made before the next one starts.
    for (bool writeBack : {true, false}) {
        SCOPED_TRACE(writeBack);
        WriteFile(dir / "v.bin", plain);
        ScriptedWindow enc = Window(kMethodVtr);
        enc.settings.vtrTimes = 3;
        enc.settings.writeBack = writeBack;
        enc.filesToEncode = {dir / "v.bin"};
        EncodeRun(enc, context);
        ExpectNoSessionLeft();
        std::vector<std::string> expected{"Encrypting v.bin", "Encrypting with VTR+ method", "Using VTRtimes=3"};
        if (writeBack) {
            expected.push_back("Using write-back technology.");
        }
        expected.push_back("Encrypting completed with 0 errors.");
        expected.push_back("Written to " + dir / "v.mox");
        // The final line carries the elapsed time, so it is copied from the log itself; the
        // comparison still pins the exact line count.
        expected.push_back(enc.log.back());
        EXPECT_EQ(enc.log, expected);
        EXPECT_EQ(enc.dllVersion, "2.0");
        const auto container = ReadFile(dir / "v.mox");
        // Bytes 4 and 5 form a little-endian word: with write-back it is 260, that is 4 + 1 * 256,
        // so byte 5 is 1; without write-back byte 5 is 0 and the word is 4.
        EXPECT_EQ(container[4] | (container[5] << 8), writeBack ? 260 : 4);
        // The source is removed so the failed decode below can be shown to leave no v.bin behind.
        ASSERT_TRUE(RemoveFile(dir / "v.bin"));

        // A different repetition count never decodes and leaves nothing.
        ScriptedWindow wrong = Window(kMethodVtr);
        wrong.settings.vtrTimes = 2;
        wrong.filesToDecode = {dir / "v.mox"};
        DecodeRun(wrong, context);
        ExpectNoSessionLeft();
        EXPECT_EQ(wrong.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
        EXPECT_FALSE(FileExists(dir / "v.bin"));

        ScriptedWindow dec = Window(kMethodVtr);
        dec.settings.vtrTimes = 3;
        dec.filesToDecode = {dir / "v.mox"};
        DecodeRun(dec, context);
        ExpectNoSessionLeft();
        // Decode log indexes: 0 names the container, 1 the file version, 2 the method and 3 the
        // repetition count.
        EXPECT_EQ(dec.log[3], "Using VTRtimes=3");
        // Without write-back there is no write-back line, so the completion line moves up to index
        // 4.
        EXPECT_EQ(dec.log[4], writeBack ? "Write-back present." : "Decrypting completed with 0 errors.");
        EXPECT_EQ(ReadFile(dir / "v.bin"), plain);
        ASSERT_TRUE(RemoveFile(dir / "v.mox"));
    }
}

TEST_F(MethodSpecific, WriteBackFlagCannotBeDropped) {
    WriteFile(dir / "w.bin", testing::RandomBytes(30000, 2));
    ScriptedWindow enc = Window(kMethodVtr);
    enc.filesToEncode = {dir / "w.bin"};
    EncodeRun(enc, context);
    ASSERT_TRUE(RemoveFile(dir / "w.bin"));
    auto bytes = ReadFile(dir / "w.mox");
    bytes[5] = 0; // 260 -> 4: decoded without the write-back steps
    WriteFile(dir / "w.mox", bytes);
    ScriptedWindow dec = Window(kMethodVtr);
    dec.filesToDecode = {dir / "w.mox"};
    DecodeRun(dec, context);
    // Decoding without the write-back steps must fail like a wrong password, and no w.bin may be
    // written.
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
    EXPECT_FALSE(FileExists(dir / "w.bin"));
    ExpectNoSessionLeft();
}

TEST_F(MethodSpecific, VtrSessionsEndOnEveryEarlyStop) {
    WriteFile(dir / "s.bin", testing::RandomBytes(10000, 3));
    // Cancelled.
    ScriptedWindow cancel = Window(kMethodVtr);
    cancel.filesToEncode = {dir / "s.bin"};
    // The window reports cancel on its third pump, stopping the encode part way.
    cancel.cancelAfterPumps = 3;
    EncodeRun(cancel, context);
    EXPECT_EQ(cancel.boxes, std::vector<std::string>{"warning: Operation canceled!"});
    ExpectNoSessionLeft();
    // Replace refused.
    WriteFile(dir / "s.mox", {1});
    ScriptedWindow refuse = Window(kMethodVtr);
    refuse.filesToEncode = {dir / "s.bin"};
    EncodeRun(refuse, context);
    EXPECT_EQ(ReadFile(dir / "s.mox"), std::vector<uint8_t>{1});
    ExpectNoSessionLeft();
    // Source cannot be opened (a folder chosen).
    ScriptedWindow unreadable = Window(kMethodVtr);
    // A folder path is accepted as a source name but fails when opened as a file.
    unreadable.filesToEncode = {dir.Folder()};
    EncodeRun(unreadable, context);
    EXPECT_EQ(unreadable.boxes, std::vector<std::string>{"warning: File open error!"});
    ExpectNoSessionLeft();
    // Unsupported version after the session was started.
    ContainerHeader h;
    h.method = kMethodVtr;
    // Only the 12-byte header is written, so the decode stops at the version check.
    h.version = 0x0233;
    const auto hb = h.Serialize();
    WriteFile(dir / "v2.mox", {hb.begin(), hb.end()});
    ScriptedWindow v2 = Window(kMethodVtr);
    v2.filesToDecode = {dir / "v2.mox"};
    DecodeRun(v2, context);
    EXPECT_EQ(v2.log.back(), "This version of file is unsupported");
    ExpectNoSessionLeft();
}

TEST_F(MethodSpecific, ActivePrecalcIsReportedAndTheRunGoesOn) {
    // A precalculation started before the run must be found and reported by the run.
    ASSERT_EQ(VTR_BeginPrecalc8k(), 0);
    WriteFile(dir / "p.bin", testing::RandomBytes(100, 4));
    ScriptedWindow enc = Window(kMethodVtr);
    enc.filesToEncode = {dir / "p.bin"};
    EncodeRun(enc, context);
    EXPECT_EQ(enc.boxes, std::vector<std::string>{"plain: #prclc initialized(!)"});
    EXPECT_TRUE(FileExists(dir / "p.mox"));
    ExpectNoSessionLeft();
    // The run ended the precalculation it found: a new one starts cleanly.
    EXPECT_EQ(VTR_BeginPrecalc8k(), 0);
    EXPECT_EQ(VTR_EndPrecalc8k(), 0);
}

// A cut last chunk of a sealed method stops the run with "Invalid file format" and leaves nothing.
TEST_F(MethodSpecific, TruncatedSealedChunk) {
    for (int method : {kMethodBFish, kMethodTDes, kMethodAes}) {
        SCOPED_TRACE(method);
        // 8200 bytes span two chunks: with 8-byte blocks the first chunk holds 8176 plain bytes
        // stored as 8192, and the remaining 24 are stored as 24 + 16 = 40; the cut keeps only 15
        // of them.
        WriteFile(dir / "t.bin", testing::RandomBytes(8200, 5));
        ScriptedWindow enc = Window(method);
        enc.filesToEncode = {dir / "t.bin"};
        EncodeRun(enc, context);
        ASSERT_TRUE(RemoveFile(dir / "t.bin"));
        auto bytes = ReadFile(dir / "t.mox");
        // Sealed containers store whole cipher blocks: 16 bytes for AES, 8 for the other two.
        const std::size_t block = method == kMethodAes ? 16 : 8;
        bytes.resize(12 + 8192 + 2 * block - 1); // the second chunk one byte short of two blocks
        WriteFile(dir / "t.mox", bytes);
        ScriptedWindow dec = Window(method);
        dec.filesToDecode = {dir / "t.mox"};
        DecodeRun(dec, context);
        EXPECT_EQ(dec.boxes, std::vector<std::string>{"plain: Invalid file format"});
        // Only the container remains: a failed decode leaves no partial t.bin.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.mox"});
        // After the failure the window is back to idle, not busy and with cancel disabled.
        EXPECT_FALSE(dec.busy);
        EXPECT_FALSE(dec.cancelEnabled);
        ASSERT_TRUE(RemoveFile(dir / "t.mox"));
    }
}

} // namespace
} // namespace tarnwick
