#include "engine/Codecs.h"
#include "engine/Drivers.h"
#include "base/Files.h"
#include "base/Format.h"
#include "tests/fixturegen/LegacyWriter.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::Fixtures;
using testing::FixturePlaintext;
using testing::ReadFile;
using testing::ScriptedWindow;
using testing::TempDir;

const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/";

// Every committed container must decode in every build: a failure here means a format change.
TEST(Fixtures, EveryFixtureDecodes) {
    const auto plain = FixturePlaintext();
    ASSERT_EQ(ReadFile(kFixtures + "plaintext.txt"), plain);
    for (const auto& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        TempDir out;
        EngineContext context;
        ScriptedWindow window;
        window.SetPassword(testing::kFixturePassword);
        window.settings.vtrTimes = f.vtrTimes;
        window.destination = out.Folder();
        window.filesToDecode = {kFixtures + f.name};
        Button1Click(window, context);
        ASSERT_TRUE(window.boxes.empty()) << window.boxes.front();
        ASSERT_GE(window.log.size(), 4u);
        EXPECT_EQ(window.log[1], "File version " + VersionText(f.version));
        EXPECT_EQ(window.log[2], "Encrypted by " + MethodNameFor(f.method, FeaturesOf(f.version)) + " method");
        const std::string restored = out / (f.name.substr(0, f.name.size() - 4) + ".txt");
        EXPECT_EQ(ReadFile(restored), plain);
    }
}

TEST(Fixtures, WrongPasswordOrTimesFailsTheCheck) {
    bool timesTried = false;
    for (const auto& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        // A wrong repetition count once: every engine run costs a session start.
        const bool tryTimes = f.method == kMethodVtr && !timesTried;
        timesTried = timesTried || tryTimes;
        for (int attempt = 0; attempt < (tryTimes ? 2 : 1); ++attempt) {
            TempDir out;
            EngineContext context;
            ScriptedWindow window;
            window.SetPassword(attempt == 0 ? "fixture-passwore" : testing::kFixturePassword);
            window.settings.vtrTimes = attempt == 0 ? f.vtrTimes : f.vtrTimes + 1;
            window.destination = out.Folder();
            window.filesToDecode = {kFixtures + f.name};
            Button1Click(window, context);
            EXPECT_EQ(window.boxes, std::vector<std::string>{"warning: Wrong password or file damaged!"});
            EXPECT_TRUE(out.Entries().empty());
        }
    }
}

// The writers of the fixtures have not drifted: regenerating gives the committed bytes.
TEST(Fixtures, RegeneratedFixturesMatch) {
    for (const auto& f : Fixtures()) {
        if (f.make != nullptr) {
            EXPECT_EQ(f.make(), ReadFile(kFixtures + f.name)) << f.name;
        }
    }
}

// The program's own writer produces the committed 1.5a method-1 container.
TEST(Fixtures, CurrentWriterMatchesTheMethodOneFixture) {
    TempDir dir;
    testing::WriteFile(dir / "method1-v15a.txt", FixturePlaintext());
    EngineContext context;
    ScriptedWindow window;
    window.SetPassword(testing::kFixturePassword);
    window.settings.method = kMethodCodeFile;
    window.destination = dir.Folder();
    window.filesToEncode = {dir / "method1-v15a.txt"};
    Button2Click(window, context);
    EXPECT_EQ(ReadFile(dir / "method1-v15a.mox"), ReadFile(kFixtures + "method1-v15a.mox"));
}

} // namespace
} // namespace tarnwick
