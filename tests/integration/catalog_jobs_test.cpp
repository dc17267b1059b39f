// Catalogue install and export jobs through dravin-headless: a signed-in Apple ID, the
// scripted App Store client (session check, purchase, download) and scripted device tools.

#include "fakes/ipa_builder.h"
#include "integration/account_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::login_success_rule;
using testing::request;

const json app_input = {{"title", "Игра"},     {"bundle_id", "com.example.app"}, {"app_store_id", "12345"},
                        {"in_store", true},    {"min_ios", "15.0"},              {"version", "1.0"}};

json job_script(bool with_download)
{
    std::vector<json> client = {testing::purchase_rule()};
    if (with_download)
        client.push_back(testing::download_rule("com.example.app", "12345"));
    json script = client_script(client);
    script["ideviceinfo"] = json::array({{{"steps", json::array({{{"out", "ProductVersion: 17.2"}},
                                                                  {{"out", "UniqueDeviceID: 00008030-AA"}}})}}});
    script["ideviceinstaller"] = json::array({{{"when", {"install"}}, {"steps", json::array({{{"out", "Install: Complete"}}})}}});
    return script;
}

class CatalogJobs : public ::testing::Test {
protected:
    CatalogJobs()
    {
        world.write_settings(false);
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            world.tools().install(tool);
    }

    // Signs in, then runs `requests` in a second start with the job script.
    std::vector<json> run_after_sign_in(const std::vector<std::string>& requests, bool with_download)
    {
        // The request line as it is: a JSON value holding it would be sent as a quoted text.
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        auto runs = world.run({{{login}, client_script({login_success_rule({"auth", "login"})})},
                               {requests, job_script(with_download)}});
        EXPECT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
        std::vector<json> lines;
        std::ifstream file(world.harness().root() / "answers-1.txt");
        for (std::string line; std::getline(file, line);)
            lines.push_back(json::parse(line));
        return lines;
    }
    static std::vector<json> progress(const std::vector<json>& lines)
    {
        std::vector<json> events;
        for (const auto& line : lines) {
            if (line.value("event", "") == "install-progress")
                events.push_back(line["payload"]);
        }
        return events;
    }
    json cache() const
    {
        std::ifstream file(world.harness().data_dir() / "cache.json");
        return json::parse(file);
    }
    std::size_t downloads() const { return world.client_calls({"download"}).size(); }

    AccountHarness world;
};

TEST_F(CatalogJobs, InstallFromPurchaseToDone)
{
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_install", {{"input", app_input}})}, true);
    auto events = progress(lines);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["phase"], "device");
    EXPECT_EQ(events.front()["message"], "Проверка подключённого iPhone");
    EXPECT_EQ(events.back()["phase"], "complete");
    EXPECT_EQ(events.back()["percent"], 100.0);
    EXPECT_EQ(events.back()["message"], "Установка завершена");
    // The phases follow the plan: the download within 0 to 85, then the install from 85.
    bool installing = false;
    for (const auto& event : events) {
        std::string phase = event["phase"];
        double percent = event["percent"];
        if (phase == "purchase" || phase == "download") {
            EXPECT_FALSE(installing);
            EXPECT_LE(percent, 85.0);
        }
        if (phase == "install") {
            installing = true;
            EXPECT_GE(percent, 85.0);
            EXPECT_LE(percent, 99.0);
        }
    }
    EXPECT_TRUE(installing);
    EXPECT_EQ(downloads(), 1u);
    auto stored = cache();
    EXPECT_TRUE(stored["pending_jobs"].empty());
    ASSERT_EQ(stored["action_history"].size(), 1u);
    EXPECT_EQ(stored["action_history"][0]["status"], "done");
    EXPECT_EQ(stored["action_history"][0]["account_email"], "anna@x.com");
}

TEST_F(CatalogJobs, ExportLandsInTheExportsFolder)
{
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_export", {{"input", app_input}})}, true);
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["message"], "IPA сохранён в папку экспорта");
    auto exported = world.harness().home_dir() / "Downloads" / "Dravin" / "Игра_1.0.ipa";
    EXPECT_TRUE(fs::exists(exported)) << exported;
    bool saved = false;
    for (const auto& event : events)
        saved = saved || event["message"] == "Сохранено: " + exported.string();
    EXPECT_TRUE(saved);
}

TEST_F(CatalogJobs, AReusedCompleteIpaSkipsTheDownload)
{
    auto downloads_dir = world.harness().data_dir() / "downloads";
    fs::create_directories(downloads_dir);
    ASSERT_TRUE(testing::write_zip(downloads_dir / "com.example.app_12345_1.0.ipa",
                                   testing::app_ipa("Game", {{"CFBundleIdentifier", "com.example.app"}})));
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_install", {{"input", app_input}})}, false);
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["message"], "Установка завершена");
    EXPECT_EQ(downloads(), 0u);
}

}  // namespace
}  // namespace dravin
