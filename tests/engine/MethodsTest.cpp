#include "engine/Drivers.h"
#include "base/Files.h"
#include "base/Format.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;
using testing::WriteFile;

// Plaintext sizes around each method's writer chunk and the container sizes they give (header included).
// Sealed methods add two cipher blocks per chunk and cut the chunk's tail to whole blocks.
struct SizeCase {
    std::size_t plain;
    std::size_t container;
};

std::vector<SizeCase> SizeCases(int method) {
    switch (method) {
    case kMethodCodeFile:
        return {{0, 12}, {1, 13}, {10239, 10251}, {10240, 10252}, {10241, 10253}, {20480, 20492}, {2097155, 2097167}};
    case kMethodBFish:
    case kMethodTDes:
        return {{0, 12},         {1, 28},         {8175, 8196},    {8176, 8204},
                {8177, 8220},    {16352, 16396},  {10241, 10284},  {2097155, 2101276}};
    case kMethodAes:
        return {{0, 12},         {1, 44},         {8159, 8188},    {8160, 8204},
                {8161, 8236},    {16320, 16396},  {10241, 10316},  {2097155, 2105420}};
    case kMethodVtr:
        // Every size costs two engine session starts; chunk boundaries are the driver's and the plug-in
        // row covers them with the same chunk size.
        return {{0, 12}, {8193, 8205}, {2097155, 2097167}};
    default:
        return {{0, 12},         {1, 13},         {8191, 8203},    {8192, 8204},
                {8193, 8205},    {16384, 16396},  {10241, 10253},  {2097155, 2097167}};
    }
}

class MethodRoundTrip : public ::testing::TestWithParam<int> {
protected:
    ScriptedWindow Run(bool encode, const std::string& path, const std::string& password = "method password") {
        ScriptedWindow w;
        w.SetPassword(password);
        w.settings.method = GetParam();
        w.settings.vtrTimes = 2;
        w.destination = dir.Folder();
        (encode ? w.filesToEncode : w.filesToDecode) = {path};
        if (encode) {
            Button2Click(w, context);
        } else {
            Button1Click(w, context);
        }
        return w;
    }
    TempDir dir;
    EngineContext context;
};

TEST_P(MethodRoundTrip, SizesAcrossChunkBoundaries) {
    const int method = GetParam();
    for (const SizeCase& c : SizeCases(method)) {
        const std::size_t size = c.plain;
        SCOPED_TRACE(size);
        const auto plain = testing::RandomBytes(size, static_cast<uint32_t>(size + 11));
        WriteFile(dir / "m.dat", plain);
        ScriptedWindow enc = Run(true, dir / "m.dat");
        ASSERT_TRUE(enc.boxes.empty()) << enc.boxes.front();
        EXPECT_EQ(enc.log[1], "Encrypting with " + MethodDisplayName(method) + " method");
        const auto container = ReadFile(dir / "m.mox");
        ASSERT_EQ(container.size(), c.container);
        const auto header = ContainerHeader::Parse(std::span<const uint8_t, 12>(container.data(), 12));
        EXPECT_EQ(header.method & 0xFF, method);

        ASSERT_TRUE(RemoveFile(dir / "m.dat"));
        ScriptedWindow dec = Run(false, dir / "m.mox");
        ASSERT_TRUE(dec.boxes.empty()) << dec.boxes.front();
        EXPECT_EQ(ReadFile(dir / "m.dat"), plain);
        ASSERT_TRUE(RemoveFile(dir / "m.mox"));
    }
}

TEST_P(MethodRoundTrip, WrongPasswordFailsAndLeavesNothing) {
    WriteFile(dir / "w.dat", testing::RandomBytes(30000, 3));
    Run(true, dir / "w.dat");
    ASSERT_TRUE(RemoveFile(dir / "w.dat"));
    ScriptedWindow dec = Run(false, dir / "w.mox", "other password");
    EXPECT_EQ(dec.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
    EXPECT_EQ(dec.log.back().rfind("Completed for ", 0), 0u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.mox"});
}

std::string MethodName(const ::testing::TestParamInfo<int>& info) {
    static const char* names[] = {"", "CodeFile", "BFish", "TDes", "Vtr", "Plugin", "Aes"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodRoundTrip, ::testing::Values(1, 2, 3, 4, 5, 6), MethodName);

} // namespace
} // namespace tarnwick
