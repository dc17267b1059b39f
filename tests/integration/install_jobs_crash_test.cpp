// The harness SIGKILLed at random points of 200 local-install lifecycles. After every kill
// cache.json parses, no pending record belongs to a job that has ended, and a job that has
// ended never runs again; a last clean start ends every job left.

#include "fakes/fake_tools.h"
#include "fakes/ipa_builder.h"
#include "integration/device_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::LiveHeadless;
using testing::request;

constexpr int rounds = 25;
constexpr int jobs_per_round = 8;

TEST(InstallJobsCrash, KilledAtRandomPointsOf200Jobs)
{
    HeadlessHarness harness;
    FakeToolFolder tools(harness.tools_dir());
    tools.install_app_store_client();
    for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
        tools.install(tool);
    tools.script({{"ideviceinstaller",
                   {{{"when", {"install"}},
                     {"steps", json::array({{{"sleep_ms", 5}}, {{"out", "Install: Complete"}}})}}}}});
    auto source = harness.root() / "source.ipa";
    ASSERT_TRUE(testing::write_zip(source, testing::app_ipa("Game", {{"CFBundleIdentifier", "com.example.game"}})));

    std::mt19937 random(20261216);
    std::set<std::string> ended;  // the IPA paths of jobs whose end is in the history
    std::map<std::string, std::size_t> runs_before;
    auto install_runs = [&] {
        std::map<std::string, std::size_t> runs;
        for (const auto& call : tools.invocations()) {
            if (call["program"] == "ideviceinstaller" && call["args"].size() == 2 && call["args"][0] == "install")
                ++runs[call["args"][1].get<std::string>()];
        }
        return runs;
    };
    auto check_cache = [&](const std::string& when) {
        SCOPED_TRACE(when);
        auto file = harness.data_dir() / "cache.json";
        if (!fs::exists(file))
            return;
        std::ifstream stream(file);
        json cache = json::parse(stream, nullptr, false);
        ASSERT_FALSE(cache.is_discarded()) << "cache.json does not parse";
        std::set<std::string> history;
        for (const auto& entry : cache["action_history"])
            history.insert(entry["subtitle"].get<std::string>());
        for (const auto& record : cache["pending_jobs"])
            EXPECT_FALSE(history.count(record["local_path"].get<std::string>()))
                << "pending record of an ended job " << record["local_path"];
        // A job that had ended at an earlier check has not run since.
        auto runs = install_runs();
        for (const auto& path : ended)
            EXPECT_EQ(runs[path], runs_before[path]) << "ended job ran again: " << path;
        runs_before = runs;
        ended.insert(history.begin(), history.end());
    };

    int next_job = 0;
    for (int round = 0; round < rounds; ++round) {
        LiveHeadless live(harness);
        for (int i = 0; i < jobs_per_round; ++i) {
            auto path = harness.root() / ("job-" + std::to_string(next_job++) + ".ipa");
            fs::copy_file(source, path);
            live.send(request(i + 1, "enqueue_local_install", {{"path", path.string()}}));
        }
        // Every job of the round is queued (its enqueue answered), then the kill comes
        // anywhere from the first job's start to well into the queue.
        for (int i = 0; i < jobs_per_round; ++i)
            ASSERT_TRUE(live.wait_answer(i + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        live.kill();
        check_cache("after kill " + std::to_string(round));
        if (::testing::Test::HasFailure())
            return;
    }

    // A last start without a kill ends every job that is still pending.
    auto run = harness.run({});
    ASSERT_EQ(run.exit_code, 0);
    check_cache("after the clean start");
    std::ifstream stream(harness.data_dir() / "cache.json");
    json cache = json::parse(stream);
    EXPECT_TRUE(cache["pending_jobs"].empty());
    std::map<std::string, std::size_t> runs = install_runs();
    // Every queued job ended done exactly once, however often a kill interrupted it.
    std::set<std::string> done;
    for (const auto& entry : cache["action_history"]) {
        EXPECT_EQ(entry["status"], "done");
        EXPECT_TRUE(done.insert(entry["subtitle"].get<std::string>()).second);
    }
    EXPECT_EQ(done.size(), std::size_t(next_job));
    std::size_t total_runs = 0;
    for (const auto& [path, count] : runs)
        total_runs += count;
    std::printf("[ crash ] %d jobs, %d kills, %zu ended done, %zu install runs\n", next_job, rounds, done.size(),
                total_runs);
}

}  // namespace
}  // namespace dravin
