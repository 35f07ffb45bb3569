/*
 * Runs every method row through encode and decode round trips with gtest's value-parameterised
 * suite, one instance per entry of kMethodRows. A fixture helper builds a ScriptedWindow for the
 * row's method code and runs the encode or decode driver. The tests then compare the log, the
 * Processing page fields, the container header and size, and the decoded bytes. For each method,
 * SizeCases lists plaintext sizes around chunk boundaries together with the exact container size
 * each must produce.
 */
#include "base/Files.h"
#include "base/Format.h"
#include "engine/Drivers.h"
#include "tests/support/MethodRows.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::MethodRow;
using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

// Plaintext sizes around each method's writer chunk and the container sizes they give (header included).
// Sealed methods add two cipher blocks per chunk and cut the chunk's tail to whole blocks.
struct SizeCase {
    // Bytes of random plaintext written before encoding.
    std::size_t plain;
    // Exact container length on disk, header included; it is also the size the decode run shows.
    std::size_t container;
};

std::vector<SizeCase> SizeCases(int method) {
    switch (method) {
    // The container is always plain + 12, including the sizes around 8192 and 10240: 8193 gives
    // 8205.
    case kMethodCodeFile:
        return {{0, 12},        {1, 13},        {8191, 8203},   {8192, 8204},       {8193, 8205},      {10239, 10251},
                {10240, 10252}, {10241, 10253}, {20480, 20492}, {2097155, 2097167}, {3145745, 3145757}};
    case kMethodBFish:
    case kMethodTDes:
        // With 8-byte blocks a chunk holds 8176 plain bytes stored as 8192: 8177 gives 12 + 8192 +
        // 16 = 8220, and 8175 gives 12 + 8168 + 16 = 8196.
        return {{0, 12},      {1, 28},        {8175, 8196},   {8176, 8204},
                {8177, 8220}, {16352, 16396}, {10241, 10284}, {2097155, 2101276}};
    case kMethodAes:
        // With 16-byte blocks a chunk holds 8160 plain bytes and each chunk adds 32: 1 byte gives
        // 12 + 32 = 44.
        return {{0, 12},      {1, 44},        {8159, 8188},   {8160, 8204},
                {8161, 8236}, {16320, 16396}, {10241, 10316}, {2097155, 2105420}};
    case kMethodVtr:
        // Every size costs two engine session starts; chunk boundaries are the driver's and the plug-in
        // row covers them with the same chunk size.
        return {{0, 12}, {8193, 8205}, {2097155, 2097167}};
    default:
        // The remaining codes also add only the header: 16384 gives 16396.
        return {{0, 12},      {1, 13},        {8191, 8203},   {8192, 8204},
                {8193, 8205}, {16384, 16396}, {10241, 10253}, {2097155, 2097167}};
    }
}

// The log is expected followed by the timing line (whose seconds vary with the machine).
void ExpectLogWithTiming(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    // Exactly one extra line is allowed and it must be last; on a mismatch the whole log is
    // printed.
    ASSERT_EQ(log.size(), expected.size() + 1) << ::testing::PrintToString(log);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.end() - 1), expected);
    // rfind at position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(log.back().rfind("Completed for ", 0), 0u) << log.back();
}

class MethodRoundTrip : public ::testing::TestWithParam<MethodRow> {
protected:
    // Runs one encode or decode of a single path under the row's method; the header test passes
    // the row's own password, and the wrong-password test passes a different one.
    ScriptedWindow Run(bool encode, const std::string& path,
                       const std::string& password = "method password under a purple umbrella") {
        ScriptedWindow w;
        w.SetPassword(password);
        w.settings.method = GetParam().code;
        // Set for every row; VTR+ runs log it as VTRtimes=2.
        w.settings.vtrTimes = 2;
        w.pluginName = testing::kKandorName;
        w.pluginVersion = testing::kKandorVersion;
        w.destination = dir.Folder();
        (encode ? w.filesToEncode : w.filesToDecode) = {path};
        if (encode) {
            EncodeRun(w, context);
        } else {
            DecodeRun(w, context);
        }
        return w;
    }
    TempDir dir;
    EngineContext context;
};

// Every size round trips, with the log lines, the Processing page's fields and the container size
// the method gives.
TEST_P(MethodRoundTrip, SizesAcrossChunkBoundaries) {
    const MethodRow& row = GetParam();
    const bool vtr = row.code == kMethodVtr;
    for (const SizeCase& c : SizeCases(row.code)) {
        const std::size_t size = c.plain;
        SCOPED_TRACE(size);
        // The seed depends on the size, so each case encrypts different bytes.
        const auto plain = testing::RandomBytes(size, static_cast<uint32_t>(size + 11));
        WriteFile(dir / "m.dat", plain);
        ScriptedWindow enc = Run(true, dir / "m.dat");
        ASSERT_TRUE(enc.boxes.empty()) << enc.boxes.front();
        std::vector<std::string> expected{"Encrypting m.dat",
                                          std::string("Encrypting with ") + row.logName + " method"};
        // The methods that only hide data say so first.
        if (row.code == kMethodCodeFile || row.code == kMethodBFish || row.code == kMethodPlugin) {
            expected.insert(expected.begin(), std::string("The method \"") + row.caption +
                                                  "\" only keeps casual eyes out; use VTR+ for secrets.");
        }
        if (vtr) {
            expected.insert(expected.end(), {"Using VTRtimes=2", "Using write-back technology."});
        }
        expected.insert(expected.end(), {"Encrypting completed with 0 errors.", "Written to " + dir / "m.mox"});
        ExpectLogWithTiming(enc.log, expected);
        EXPECT_EQ(enc.progress, 100);
        EXPECT_EQ(enc.procMode, row.mode);
        // On encode the Processing page shows the plaintext size; on decode, further down, it
        // shows the container's.
        EXPECT_EQ(enc.procSize, std::to_string(size));
        EXPECT_FALSE(enc.cancelEnabled);
        EXPECT_FALSE(enc.busy);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Completed);
        const auto container = ReadFile(dir / "m.mox");
        ASSERT_EQ(container.size(), c.container);
        // The size was asserted equal to the case's container size, at least 12, so the 12 header
        // bytes exist.
        const auto header = ContainerHeader::Parse(std::span<const uint8_t, 12>(container.data(), 12));
        EXPECT_EQ(header.method, row.headerMethod);

        ASSERT_TRUE(RemoveFile(dir / "m.dat"));
        ScriptedWindow dec = Run(false, dir / "m.mox");
        ASSERT_TRUE(dec.boxes.empty()) << dec.boxes.front();
        expected = {"Decrypting m.mox", "File version 1.5a", std::string("Encrypted by ") + row.logName + " method"};
        if (vtr) {
            expected.insert(expected.end(), {"Using VTRtimes=2", "Write-back present."});
        }
        expected.insert(expected.end(), {"Decrypting completed with 0 errors.", "Restored to " + dir / "m.dat"});
        ExpectLogWithTiming(dec.log, expected);
        EXPECT_EQ(dec.procMode, row.mode);
        EXPECT_EQ(dec.procSize, std::to_string(c.container));
        EXPECT_EQ(ReadFile(dir / "m.dat"), plain);
        EXPECT_EQ(LastRunOutcome(context), RunOutcome::Completed);
        ASSERT_TRUE(RemoveFile(dir / "m.mox"));
        // Only the restored file may remain, so the next size starts from the same folder
        // contents.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"m.dat"});
    }
}

// The header of a small source: extension, method, version and the check value, the byte sum
// masked as the method does.
TEST_P(MethodRoundTrip, HeaderOfASmallSource) {
    const MethodRow& row = GetParam();
    WriteFile(dir / "s.txt", testing::kSmallPlain);
    ScriptedWindow enc = Run(true, dir / "s.txt", row.password);
    ASSERT_TRUE(enc.boxes.empty()) << enc.boxes.front();
    const auto bytes = ReadFile(dir / "s.mox");
    ASSERT_GE(bytes.size(), 12u);
    const auto header = ContainerHeader::Parse(std::span<const uint8_t, 12>(bytes.data(), 12));
    EXPECT_EQ(header.StoredExtension(), "txt");
    EXPECT_EQ(header.method, row.headerMethod);
    EXPECT_EQ(header.version, 307);
    // smallCheck is the row's expected value for kSmallPlain under the row's password.
    EXPECT_EQ(header.checkSum, row.smallCheck);
}

TEST_P(MethodRoundTrip, WrongPasswordFailsAndLeavesNothing) {
    WriteFile(dir / "w.dat", testing::RandomBytes(30000, 3));
    Run(true, dir / "w.dat");
    ASSERT_TRUE(RemoveFile(dir / "w.dat"));
    // Decoding with a different password must fail after the whole run: the timing line is still
    // written and no decoded file appears.
    ScriptedWindow dec = Run(false, dir / "w.mox", "other password");
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
    EXPECT_EQ(dec.log.back().rfind("Completed for ", 0), 0u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.mox"});
}

std::string MethodName(const ::testing::TestParamInfo<MethodRow>& info) {
    // Indexed by method code, so codes 1 to 6 map to names and index 0 is unused; gtest appends
    // the name to each instance's test names.
    static const char* names[] = {"", "CodeFile", "BFish", "TDes", "Vtr", "Plugin", "Aes"};
    return names[info.param.code];
}

// One suite instance per row of kMethodRows, named by MethodName.
INSTANTIATE_TEST_SUITE_P(Methods, MethodRoundTrip, ::testing::ValuesIn(testing::kMethodRows), MethodName);

} // namespace
} // namespace tarnwick
