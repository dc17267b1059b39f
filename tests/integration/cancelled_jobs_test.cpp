// A catalogue install cancelled while one of its steps runs, through dravin-headless in a
// private keyring session: during the session check while the keyring answers nothing, and
// during each step that reports progress. Steps that do not heed the cancel run on and would
// report; once the cancel has answered, the job says cancelled in every event and every list
// answer, and the history holds one entry for it, "cancelled".

#include "fakes/fake_tools.h"
#include "fakes/keyring_session.h"
#include "fakes/stock_client_rules.h"
#include "integration/device_harness.h"
#include "integration/headless_harness.h"
#include "integration/keyring_daemon.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::EndedOnFailure;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::KeyringDaemon;
using testing::LiveHeadless;
using testing::LiveOptions;
using testing::request;

const json game_input = {{"title", "Игра"},  {"bundle_id", "com.example.app"}, {"app_store_id", "12345"},
                        {"in_store", true}, {"min_ios", "15.0"},              {"version", "1.0"}};

json step_started(const fs::path& marker) { return {{"write_file", marker.string()}, {"content", "x"}}; }

// The tools of a whole install; `slow` rules come before the others.
json tool_script(const std::map<std::string, json>& slow)
{
    json script = {
        {"ipatool", json::array({testing::auth_info_rule(), testing::sign_in_rule({"auth", "login"}),
                                 testing::revoke_rule(), testing::purchase_rule(),
                                 testing::download_rule("com.example.app", "12345")})},
        {"ideviceinfo", json::array({{{"steps", json::array({{{"out", "ProductVersion: 17.2"}},
                                                             {{"out", "UniqueDeviceID: 00008030-AA"}}})}}})},
        {"ideviceinstaller",
         json::array({{{"when", {"install"}}, {"steps", json::array({{{"out", "Install: Complete"}}})}}})},
    };
    for (const auto& [tool, rule] : slow)
        script[tool].insert(script[tool].begin(), rule);
    return script;
}

class CancelledJobs : public ::testing::Test {
protected:
    CancelledJobs() : tools(harness.tools_dir())
    {
        tools.install_app_store_client();
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            tools.install(tool);
        json settings = {{"downloads_dir", (harness.root() / "downloads").string()},
                         {"exports_dir", ""},
                         {"theme", "dark"},
                         {"auto_update", false},
                         {"ipatool_keychain_mode", "random"}};
        fs::create_directories(harness.data_dir());
        std::ofstream(harness.data_dir() / "settings.json") << settings.dump(2);
    }

    LiveOptions in_keyring_session()
    {
        LiveOptions options;
        options.launcher = {keyring_session_launcher_telling_pid(harness.root(), harness.root() / "keyring.pid").string()};
        return options;
    }

    HeadlessHarness harness;
    FakeToolFolder tools;
    KeyringDaemon daemon{harness.root() / "keyring.pid"};
};

TEST_F(CancelledJobs, ACancelledInstallStaysCancelledWhateverItsStepStillDoes)
{
    const fs::path marker = harness.root() / "step-started";
    // The session check's client run, during which the keyring stops: the download then waits
    // for the client's key, which the keyring does not give until it is resumed.
    const json session_check_stopping_the_keyring = {
        {"ipatool",
         {{"when", {"auth", "info"}},
          {"steps", json::array({step_started(marker), {{"sleep_ms", 1000}}, {{"auth_info", true}}})}}}};
    struct Case {
        const char* name;
        const char* enqueue;
        std::map<std::string, json> slow;
        bool keyring_stops = false;  // once the step has started, until the cancel has answered
    };
    const Case cases[] = {
        {"the iPhone check", "enqueue_catalog_install",
         {{"ideviceinfo",
           {{"steps", json::array({step_started(marker), {{"sleep_ms", 3000}}, {{"out", "ProductVersion: 17.2"}},
                                   {{"out", "UniqueDeviceID: 00008030-AA"}}})}}}}},
        {"the session, while the keyring answers nothing", "enqueue_catalog_install",
         session_check_stopping_the_keyring, true},
        {"an export still listed as queued, while the keyring answers nothing", "enqueue_catalog_export",
         session_check_stopping_the_keyring, true},
        {"the purchase", "enqueue_catalog_install",
         {{"ipatool",
           {{"when", {"purchase", "-b"}},
            {"steps", json::array({step_started(marker), {{"sleep_ms", 3000}}, {{"needs_account", true}},
                                   {{"report", {{"alreadyOwned", false}, {"success", true}}}}})}}}}},
        {"the download", "enqueue_catalog_install",
         {{"ipatool",
           {{"when", {"download"}},
            {"steps", json::array({step_started(marker), {{"out", "downloading 10%"}}, {{"sleep_ms", 30000}}})}}}}},
        {"the install on the iPhone", "enqueue_catalog_install",
         {{"ideviceinstaller",
           {{"when", {"install"}},
            {"steps", json::array({step_started(marker), {{"out", "Install: CreatingStagingDirectory (5%)"}},
                                   {{"sleep_ms", 30000}}})}}}}},
    };

    tools.script(tool_script({}));
    LiveHeadless program(harness, in_keyring_session());
    EndedOnFailure guard(program);
    ASSERT_TRUE(daemon.found()) << "the keyring session did not start";
    int next = 1;
    program.send(request(next, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}}));
    auto signed_in = program.wait_answer(next++);
    ASSERT_TRUE(signed_in);
    ASSERT_EQ((*signed_in)["ok"], true) << signed_in->dump();

    // The request id of each job's cancel, whose answer line starts the part of the output
    // where the job may say nothing but cancelled.
    std::map<std::string, int> cancel_of;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        tools.script(tool_script(c.slow));
        const int enqueue = next++;
        program.send(request(enqueue, c.enqueue, {{"input", game_input}}));
        auto queued = program.wait_answer(enqueue);
        ASSERT_TRUE(queued && (*queued)["ok"] == true) << (queued ? queued->dump() : "no answer");
        const std::string id = (*queued)["value"];
        for (int i = 0; i < 600 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(marker)) << "the step never started";
        if (c.keyring_stops) {
            daemon.freeze();
            // The session check ends; the download asks the keyring for the client's key.
            std::this_thread::sleep_for(2000ms);
        }
        const int cancel = next++;
        cancel_of[id] = cancel;
        program.send(request(cancel, "cancel_install_job", {{"jobId", id}}));
        auto cancelled = program.wait_answer(cancel);
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(*cancelled, json({{"id", cancel}, {"ok", true}, {"value", nullptr}}));
        if (c.keyring_stops)
            daemon.thaw();

        // Until the run has ended and written its history entry, the list says cancelled.
        bool ended = false;
        for (int round = 0; round < 300 && !ended; ++round) {
            const int list = next++;
            program.send(request(list, "list_install_jobs"));
            auto listed = program.wait_answer(list);
            ASSERT_TRUE(listed);
            for (const auto& job : (*listed)["value"]) {
                if (job["id"] != id)
                    continue;
                EXPECT_EQ(job["status"].get<std::string>() + " " + job["phase"].get<std::string>(),
                          "cancelled cancelled")
                    << job.dump();
            }
            const int history = next++;
            program.send(request(history, "list_action_history"));
            auto entries = program.wait_answer(history);
            ASSERT_TRUE(entries);
            for (const auto& entry : (*entries)["value"])
                ended = ended || entry["id"] == id;
            if (!ended)
                std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(ended) << "the run never ended";
        // The run's final event comes right after its history entry.
        std::this_thread::sleep_for(300ms);
    }
    program.close_input();
    ASSERT_EQ(program.finish(), 0);

    std::map<std::string, std::vector<std::string>> after_cancel;
    std::map<std::string, bool> answered;
    for (const auto& line : program.lines()) {
        auto value = json::parse(line, nullptr, false);
        if (value.is_discarded())
            continue;
        for (const auto& [id, cancel] : cancel_of)
            if (value.contains("id") && value["id"] == cancel)
                answered[id] = true;
        if (value.value("event", "") != "install-progress")
            continue;
        const json& payload = value["payload"];
        const std::string id = payload["job_id"];
        if (answered[id])
            after_cancel[id].push_back(payload["status"].get<std::string>() + " " + payload["phase"].get<std::string>() +
                                       " " + payload["message"].get<std::string>());
    }
    std::map<std::string, std::vector<std::string>> history;
    std::ifstream cache_file(harness.data_dir() / "cache.json");
    json cache = json::parse(cache_file);
    for (const auto& entry : cache["action_history"])
        history[entry["id"]].push_back(entry["status"]);
    ASSERT_EQ(cancel_of.size(), std::size(cases));
    for (const auto& [id, cancel] : cancel_of) {
        SCOPED_TRACE(id);
        for (const auto& event : after_cancel[id])
            EXPECT_EQ(event.rfind("cancelled cancelled ", 0), 0u) << event;
        EXPECT_EQ(history[id], std::vector<std::string>{"cancelled"});
    }
    EXPECT_TRUE(cache["pending_jobs"].empty());
}

}  // namespace
}  // namespace dravin
