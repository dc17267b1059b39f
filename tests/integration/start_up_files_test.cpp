// What a killed run left in the files, put right when dravin-headless starts.

#include "integration/headless_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessHarness;

// Plants leftovers of interrupted writes and similar names in the data, account copy and client
// folders, starts the program once, and checks that only the leftovers are gone.
TEST(StartUpFiles, TemporaryFilesOfInterruptedWritesAreRemoved)
{
    HeadlessHarness harness;
    const fs::path data = harness.data_dir();
    const fs::path copy = data / "accounts" / "anna_x_com";
    const fs::path client = harness.home_dir() / ".ipatool";
    const fs::path leftovers[] = {
        data / ".dravin-tmp.cache.json.0123456789abcdef",
        data / "settings.json.0123456789abcdef.tmp",
        copy / ".dravin-tmp.account.0123456789abcdef",
        copy / "cookies.fedcba9876543210.tmp",
        client / ".dravin-tmp.account.0123456789abcdef",
    };
    // Near misses: a base name that is not the program's, a name without the hex part, files with
    // no temporary mark of that shape, and a right name in the downloads folder.
    const fs::path kept[] = {
        data / "notes.0123456789abcdef.tmp",
        data / "cache.json.tmp",
        copy / "account",
        client / "account.tmp",
        data / "downloads" / ".dravin-tmp.cache.json.0123456789abcdef",
    };
    auto make = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "session-bytes";
    };
    for (const auto& path : leftovers)
        make(path);
    for (const auto& path : kept)
        make(path);

    // The request only gives the run something to answer, as the start does the work. Periods of
    // an hour (3600000 ms) keep timed tasks out of the short run.
    auto run = harness.run({R"({"id":1,"cmd":"get_app_version_info","args":{}})"},
                           "--watcher-periods-ms 3600000,3600000 --ota-delay-ms 3600000");
    ASSERT_EQ(run.exit_code, 0);
    for (const auto& path : leftovers)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(fs::exists(path)) << "not ours: " << path;
}

}  // namespace
}  // namespace dravin
