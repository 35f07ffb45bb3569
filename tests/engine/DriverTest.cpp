#include "ciphers/CodeFile.h"
#include "engine/Drivers.h"
#include "base/Files.h"
#include "base/Format.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.SetPassword("correct horse");
        window.settings.method = kMethodCodeFile;
        window.destination = dir.Folder();
    }

    // Encodes path with the current window script and returns the new window for inspection.
    ScriptedWindow Encode(const std::string& path) {
        ScriptedWindow w = window;
        w.filesToEncode = {path};
        Button2Click(w, context);
        return w;
    }

    ScriptedWindow Decode(const std::string& container, const std::string& password = "correct horse") {
        ScriptedWindow w = window;
        w.SetPassword(password);
        w.filesToDecode = {container};
        Button1Click(w, context);
        return w;
    }

    TempDir dir;
    ScriptedWindow window;
    EngineContext context;
};

TEST_F(DriverTest, RoundTripAcrossChunkBoundaries) {
    for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 10240u, 10241u, 20480u, 3u * 1024 * 1024 + 17}) {
        SCOPED_TRACE(size);
        const auto plain = testing::RandomBytes(size, static_cast<uint32_t>(size));
        const std::string src = dir / "data.bin";
        WriteFile(src, plain);

        ScriptedWindow enc = Encode(src);
        const std::string container = dir / "data.mox";
        ASSERT_EQ(FileSize(container), static_cast<int64_t>(size + 12));
        EXPECT_EQ(enc.log, (std::vector<std::string>{"Encrypting data.bin", "Encrypting with 1 method",
                                                     "Encrypting completed with 0 errors.", enc.log.back()}));
        EXPECT_EQ(enc.log.back().rfind("Completed for ", 0), 0u);
        EXPECT_TRUE(enc.boxes.empty());
        EXPECT_EQ(enc.progress, 100);
        EXPECT_EQ(enc.procMode, "Internal 1");
        EXPECT_EQ(enc.procSize, std::to_string(size));
        EXPECT_FALSE(enc.cancelEnabled);
        EXPECT_FALSE(enc.busy);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Completed);

        ASSERT_TRUE(RemoveFile(src));
        ScriptedWindow dec = Decode(container);
        EXPECT_EQ(dec.log, (std::vector<std::string>{"Decrypting data.mox", "File version 1.5a",
                                                     "Encrypted by 1 method", "Decrypting completed with 0 errors.",
                                                     dec.log.back()}));
        EXPECT_TRUE(dec.boxes.empty());
        EXPECT_EQ(ReadFile(src), plain);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Completed);
        ASSERT_TRUE(RemoveFile(container));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.bin"});
    }
}

TEST_F(DriverTest, EmptySourceGivesHeaderWhoseCheckIsTheTableSum) {
    WriteFile(dir / "empty.txt", {});
    ScriptedWindow enc = Encode(dir / "empty.txt");
    const auto bytes = ReadFile(dir / "empty.mox");
    ASSERT_EQ(bytes.size(), 12u);
    const auto header = ContainerHeader::Parse(std::span<const uint8_t, 12>(bytes.data(), 12));
    // The byte sum of table 1 mixed with "correct horse", frozen from a separate implementation.
    EXPECT_EQ(header.checkSum, 1048209u);
    EXPECT_EQ(header.method, 1);
    EXPECT_EQ(header.version, 307);
    EXPECT_EQ(header.StoredExtension(), "txt");
    EXPECT_EQ(enc.progress, 100);
    EXPECT_EQ(enc.log[2], "Encrypting completed with 0 errors.");
    EXPECT_EQ(enc.log[3], "Completed for 0 s.");

    ASSERT_TRUE(RemoveFile(dir / "empty.txt"));
    Decode(dir / "empty.mox");
    EXPECT_TRUE(FileExists(dir / "empty.txt"));
    EXPECT_EQ(FileSize(dir / "empty.txt"), 0);
}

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
    container[12 + 20000] ^= 0x10;
    WriteFile(dir / "f.mox", container);

    // The body decrypts to the plaintext with exactly one byte changed...
    CodeFileCipher cipher;
    ASSERT_TRUE(cipher.Load(1, "correct horse"));
    cipher.Begin(true);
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
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.mox"});
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
}

TEST_F(DriverTest, PasswordPrecheck) {
    const struct {
        const char* password;
        const char* box;
    } cases[] = {{"", "information: First enter password!"}, {"abc", "information: Password length minimum 4 chars!"}};
    for (const auto& c : cases) {
        ScriptedWindow w = window;
        w.SetPassword(c.password);
        w.filesToEncode = {dir / "never"};
        Button2Click(w, context);
        EXPECT_EQ(w.boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(w.calls.back(), "focus password");
        EXPECT_EQ(w.filesToEncode.size(), 1u) << "the open dialog must not be shown";
        ScriptedWindow d = window;
        d.SetPassword(c.password);
        Button1Click(d, context);
        EXPECT_EQ(d.boxes, std::vector<std::string>{c.box});
    }
    // Four characters typed are enough even when they are multi-byte.
    ScriptedWindow w = window;
    w.settings.password = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    w.settings.passwordChars = 4;
    WriteFile(dir / "u.txt", {1, 2, 3});
    w.filesToEncode = {dir / "u.txt"};
    Button2Click(w, context);
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_TRUE(FileExists(dir / "u.mox"));
}

TEST_F(DriverTest, NothingChosenEndsSilently) {
    ScriptedWindow enc = window;
    Button2Click(enc, context);
    ScriptedWindow dec = window;
    Button1Click(dec, context);
    EXPECT_TRUE(enc.log.empty() && enc.boxes.empty());
    EXPECT_TRUE(dec.log.empty() && dec.boxes.empty());
    EXPECT_TRUE(dir.Entries().empty());
}

// The early stops of the reader: one log line each and no box.
TEST_F(DriverTest, RecognitionStops) {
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
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> log;
    } cases[] = {
        {"short.mox", {1, 2, 3, 4, 5}, {"Not a DAVuve file!"}},
        {"seven.mox", headerWith(7, 307), {"Unsupported code in file!"}},
        {"zero.mox", headerWith(0, 307), {"Unsupported code in file!"}},
        {"aes-old.mox", headerWith(6, 0x012A), {"Unsupported code in file!"}},
        {"v2.mox", headerWith(1, 0x0200),
         {"Decrypting v2.mox", "File version 2.0", "Encrypted by 1 method", "This version of file is unsupported"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, c.bytes);
        ScriptedWindow dec = Decode(dir / c.name);
        EXPECT_EQ(dec.log, c.log);
        EXPECT_TRUE(dec.boxes.empty());
        EXPECT_FALSE(FileExists(dir / (std::string(c.name).substr(0, std::string(c.name).find('.')) + ".txt")));
    }
}

TEST_F(DriverTest, ReplaceConfirmationForContainerAndOutput) {
    const auto first = testing::RandomBytes(3000, 1);
    WriteFile(dir / "r.txt", first);
    Encode(dir / "r.txt");
    const auto container = ReadFile(dir / "r.mox");

    // No: nothing is written, nothing logged.
    WriteFile(dir / "r.txt", testing::RandomBytes(3000, 2));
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
    ASSERT_EQ(dec.log.size(), 4u);
    EXPECT_EQ(dec.log[3], "File " + (dir / "r.txt") + " was not replaced; nothing was written.");
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"r.mox", "r.txt"}));
}

TEST_F(DriverTest, CancelLeavesNoContainer) {
    for (int cancelAt : {1, 3}) {
        SCOPED_TRACE(cancelAt);
        WriteFile(dir / "big.bin", testing::RandomBytes(10240 * 5, 4));
        window.cancelAfterPumps = cancelAt + 1; // the first pump belongs to the progress start
        ScriptedWindow enc = Encode(dir / "big.bin");
        EXPECT_EQ(enc.boxes, std::vector<std::string>{"warning: Operation canceled!"});
        EXPECT_EQ(enc.log.size(), 3u);
        EXPECT_EQ(enc.log.back().rfind("Completed for ", 0), 0u);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
    }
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
    auto defaultOpen = context.openOutput;
    context.openOutput = [defaultOpen](const std::string& path,
                                       const std::optional<FileIdentity>& replaceable) -> std::unique_ptr<OutputDevice> {
        return std::make_unique<FailingDevice>(defaultOpen(path, replaceable), 12 + 10240 * 2);
    };
    window.settings.deleteAfter = true;
    ScriptedWindow enc = Encode(dir / "w.bin");
    EXPECT_EQ(enc.log[2], "Encrypting completed with 2 errors.");
    EXPECT_TRUE(FileExists(dir / "w.bin")) << "a source is deleted only after a clean run";
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
}

// A source that fails to read (here: the start of this process's own memory, which gives EIO) never
// ends in a container that looks complete, and delete after never touches it.
TEST_F(DriverTest, ReadErrorLeavesNoContainer) {
    window.settings.deleteAfter = true;
    ScriptedWindow enc = Encode("/proc/self/mem");
    EXPECT_EQ(enc.boxes, std::vector<std::string>{"warning: File read error!"});
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_EQ(LastRunOutcome(context), RunOutcome::Failed);
}

TEST_F(DriverTest, DeleteAfterForASingleSource) {
    WriteFile(dir / "d.txt", testing::RandomBytes(100, 3));
    window.settings.deleteAfter = true;
    ScriptedWindow enc = Encode(dir / "d.txt");
    EXPECT_EQ(enc.log[3], "Deleting file " + (dir / "d.txt"));
    EXPECT_EQ(enc.log[4], "Completed");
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
    w.onPump = [&] {
        Button2Click(nested, context);
        Button1Click(nested, context);
    };
    Button2Click(w, context);
    EXPECT_TRUE(nested.log.empty());
    EXPECT_EQ(nested.filesToEncode.size(), 1u);
    EXPECT_EQ(nested.filesToDecode.size(), 1u);
    EXPECT_FALSE(FileExists(dir / "b.mox"));
    EXPECT_TRUE(FileExists(dir / "a.mox"));
    EXPECT_FALSE(context.Running());
}

TEST_F(DriverTest, StoredExtensionCannotLeaveTheDestination) {
    WriteFile(dir / "x.txt", testing::RandomBytes(10, 1));
    Encode(dir / "x.txt");
    auto bytes = ReadFile(dir / "x.mox");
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

} // namespace
} // namespace tarnwick
