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

// Container body size for n plaintext bytes under a method of the current format.
std::size_t BodySize(int method, std::size_t n) {
    const std::size_t chunk = WriterChunkSize(method);
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        const std::size_t b = method == kMethodAes ? 16 : 8;
        std::size_t size = 0;
        for (std::size_t left = n; left > 0;) {
            const std::size_t piece = std::min(left, chunk);
            size += piece - piece % b + 2 * b;
            left -= piece;
        }
        return size;
    }
    return n;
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
    const std::size_t chunk = WriterChunkSize(method);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk, std::size_t{10241},
                             std::size_t{2} * 1024 * 1024 + 3}) {
        SCOPED_TRACE(size);
        const auto plain = testing::RandomBytes(size, static_cast<uint32_t>(size + 11));
        WriteFile(dir / "m.dat", plain);
        ScriptedWindow enc = Run(true, dir / "m.dat");
        ASSERT_TRUE(enc.boxes.empty()) << enc.boxes.front();
        EXPECT_EQ(enc.log[1], "Encrypting with " + MethodDisplayName(method) + " method");
        const auto container = ReadFile(dir / "m.mox");
        ASSERT_EQ(container.size(), 12 + BodySize(method, size));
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
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"w.mox"});
}

std::string MethodName(const ::testing::TestParamInfo<int>& info) {
    static const char* names[] = {"", "CodeFile", "BFish", "TDes", "Vtr", "Plugin", "Aes"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodRoundTrip, ::testing::Values(1, 2, 3, 4, 5, 6), MethodName);

} // namespace
} // namespace tarnwick
