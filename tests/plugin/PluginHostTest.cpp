// Runs three times under CTest: with the delivered plug-in, and with the test plug-in of alt/ put in its
// place, whose init returns 0 or (ALT_PLUGIN_INIT_RESULT) a non-zero value. TARNWICK_TEST_PLUGIN names
// the case, so that a run that silently loads the wrong library fails instead of passing.

#include "plugin/PluginHost.h"
#include "plugin/PluginAbi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::string Mode() {
    const char* mode = std::getenv("TARNWICK_TEST_PLUGIN");
    // An unset variable yields the empty string, which fails the mode assertion in
    // LoadsThePlugInThisRunExpects.
    return mode != nullptr ? mode : "";
}

bool AltMode() {
    // Both names select the test plug-in; "alt-init" is the run where its init returns non-zero.
    return Mode() == "alt" || Mode() == "alt-init";
}

// The test plug-in's extra functions; they exist only when it is the library that was loaded.
template <typename Result> Result AltHook(const char* name) {
    // RTLD_DEFAULT searches the program and every library already loaded, so this finds the test
    // plug-in's exports only when that plug-in was loaded.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) {
        ADD_FAILURE() << name << " is not loaded";
        // A value-initialized result (0 or nullptr) makes the caller's comparisons fail instead of
        // crashing.
        return Result{};
    }
    return reinterpret_cast<Result (*)()>(symbol)();
}

std::string LoadedPluginFile() {
    Dl_info info{};
    // dladdr maps the address of pg_EncodeBlock back to the file that defines it. Any failure
    // gives an empty string, which fails the path checks.
    void* symbol = dlsym(RTLD_DEFAULT, "pg_EncodeBlock");
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

std::vector<uint8_t> RandomBuffer(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    // The buffer is sized to hold the largest count the host accepts, so counts up to 10240 fit.
    std::vector<uint8_t> buffer(kPluginBlockCapacity);
    for (auto& b : buffer) {
        b = static_cast<uint8_t>(byte(rng));
    }
    return buffer;
}

TEST(PluginHost, LoadsThePlugInThisRunExpects) {
    const std::string mode = Mode();
    ASSERT_TRUE(mode == "kandor" || AltMode()) << "TARNWICK_TEST_PLUGIN='" << mode << "'";
    const std::string file = LoadedPluginFile();
    // Both plug-ins are loaded under the same file name. Only the directory tells them apart.
    EXPECT_TRUE(file.ends_with("/libKandor.so")) << file;
    EXPECT_EQ(file.find("/altplugin/") != std::string::npos, AltMode()) << file;
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "AltPlugin_InitCalls") != nullptr, AltMode());
}

TEST(PluginHost, ModeTextJoinsTheLabels) {
    EXPECT_EQ(PluginModeText("\"Name\"", "2.0"), "External plugin \"Name\" v2.0");
    // Labels are joined as given, so empty parts leave only the fixed text.
    EXPECT_EQ(PluginModeText("\"\"", ""), "External plugin \"\" v");
}

TEST(PluginHost, DeliveredPlugIn) {
    if (Mode() != "kandor") {
        GTEST_SKIP() << "runs with the delivered plug-in";
    }
    PluginInit();
    // A second init must be harmless. The test plug-in's counter shows that the host forwards only
    // one.
    PluginInit();
    EXPECT_EQ(PluginNameLabel(), "\"Simple replacement\"");
    EXPECT_EQ(PluginVersionLabel(), "1.0");
    EXPECT_EQ(PluginModeText(PluginNameLabel(), PluginVersionLabel()), "External plugin \"Simple replacement\" v1.0");

    std::vector<uint8_t> buffer = RandomBuffer(1);
    const std::vector<uint8_t> plain = buffer;
    {
        // The string dies before the block calls, so the password must have been copied on the way
        // in.
        const std::string password = "host password";
        PluginGivePassword(password);
    }
    PluginEncodeBlock(buffer.data(), 8192);
    // Only the 8192 bytes handed over must change. The full-buffer comparison after decoding also
    // shows that the rest stayed intact.
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 8192, buffer.begin()));
    PluginDecodeBlock(buffer.data(), 8192);
    EXPECT_EQ(buffer, plain);

    // Kandor's init returned non-zero, so shutdown closes it; a closed Kandor holds no password
    // and leaves blocks as they are.
    PluginShutdown();
    PluginEncodeBlock(buffer.data(), 8192);
    EXPECT_EQ(buffer, plain);
    // A second shutdown must be harmless.
    PluginShutdown();
}

TEST(PluginHost, AnyConformingPlugIn) {
    if (!AltMode()) {
        GTEST_SKIP() << "runs with the test plug-in in place of the delivered one";
    }
    // The plug-in is closed only when its init returned non-zero, and at most once even after two
    // shutdowns.
    const int32_t expectedCloseCalls = Mode() == "alt-init" ? 1 : 0;

    PluginInit();
    PluginInit();
    EXPECT_EQ(AltHook<int32_t>("AltPlugin_InitCalls"), 1);

    std::string fullName = "Alternate test plug-in ";
    for (int i = 0; i < 30; ++i) {
        fullName += "0123456789";
    }
    // The name is 23 characters plus 300 digits, 323 in all.
    ASSERT_STREQ(PlugIn_Name(), fullName.c_str());
    const std::string nameLabel = PluginNameLabel();
    std::string expectedLabel = "\"";
    expectedLabel.append(fullName, 0, 255).append("\"");
    EXPECT_EQ(nameLabel, expectedLabel);
    // The label holds the first 255 characters between two quotes, 257 in all.
    EXPECT_EQ(nameLabel.size(), 257u);
    EXPECT_EQ(PluginVersionLabel(), "2.7-test");

    const std::string password = "p\xe4ss w\xf6rd";
    PluginGivePassword(password);
    // The password bytes, non-ASCII ones included, reach the plug-in unchanged.
    EXPECT_STREQ(AltHook<const char*>("AltPlugin_Password"), password.c_str());

    std::vector<uint8_t> buffer = RandomBuffer(2);
    const std::vector<uint8_t> plain = buffer;
    for (int32_t count : {1, 8191, 8192, 10240}) {
        SCOPED_TRACE("count " + std::to_string(count));
        const int32_t callsBefore = AltHook<int32_t>("AltPlugin_BlockCalls");
        PluginEncodeBlock(buffer.data(), count);
        EXPECT_EQ(AltHook<int32_t>("AltPlugin_BlockCalls"), callsBefore + 1);
        // The host always passes its buffer's last index as high, whatever the count.
        EXPECT_EQ(AltHook<int32_t>("AltPlugin_LastHigh"), 10239);
        EXPECT_EQ(AltHook<int32_t>("AltPlugin_LastCount"), count);
        PluginDecodeBlock(buffer.data(), count);
        EXPECT_EQ(AltHook<int32_t>("AltPlugin_BlockCalls"), callsBefore + 2);
        EXPECT_EQ(AltHook<int32_t>("AltPlugin_LastCount"), count);
        // Each count is decoded straight after encoding, so the buffer is back to plain before the
        // next count.
        EXPECT_EQ(buffer, plain);
    }
    PluginEncodeBlock(buffer.data(), 8192);
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 8192, buffer.begin()));
    PluginDecodeBlock(buffer.data(), 8192);
    EXPECT_EQ(buffer, plain);

    // Counts the buffer cannot hold, and the empty block, never reach the plug-in.
    const int32_t callsBefore = AltHook<int32_t>("AltPlugin_BlockCalls");
    // Zero, negative and over-capacity counts are filtered by the host. The call counter stays put
    // and the buffer is unchanged.
    for (int32_t count : {0, -1, 10241}) {
        PluginEncodeBlock(buffer.data(), count);
        PluginDecodeBlock(buffer.data(), count);
    }
    EXPECT_EQ(AltHook<int32_t>("AltPlugin_BlockCalls"), callsBefore);
    EXPECT_EQ(buffer, plain);

    PluginShutdown();
    PluginShutdown();
    // Checked after both shutdowns, so a repeated shutdown adds no close call.
    EXPECT_EQ(AltHook<int32_t>("AltPlugin_CloseCalls"), expectedCloseCalls);
}

} // namespace
} // namespace tarnwick
