// Catalogue install and export jobs through dravin-headless: a signed-in Apple ID, the
// scripted App Store client (session check, purchase, download) and scripted device tools.

#include "fakes/ipa_builder.h"
#include "integration/account_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::login_success_rule;
using testing::request;

// The fields come back in the expected results: title and version give the export name
// "Игра_1.0.ipa", app_store_id and version give the cached "12345_1.0.ipa". A change here has to
// be carried into those literals. A test that needs another title copies the object first.
const json app_input = {{"title", "Игра"},     {"bundle_id", "com.example.app"}, {"app_store_id", "12345"},
                        {"in_store", true},    {"min_ios", "15.0"},              {"version", "1.0"}};

// A download rule whose file name puts the bundle id first, unlike the stock rule's
// "12345_1.0.ipa". The folder is taken from the client's own -o argument, so the file lands where
// the program asked for it. The identifier and version inside the IPA match app_input.
json writes_ipa_rule()
{
    return {{"when", {"download"}},
            {"steps", json::array({{{"out", "downloading 50%"}},
                                   {{"write_ipa", "{arg:-o}/com.example.app_12345_1.0.ipa"},
                                    {"info", {{"CFBundleIdentifier", "com.example.app"},
                                              {"CFBundleShortVersionString", "1.0"}}}}})}};
}

// The stock client's purchase and download (named "<id>_<version>.ipa" by id), or another
// download rule.
json job_script(bool with_download, std::optional<json> download_rule = std::nullopt)
{
    // The purchase rule is there in every script; the download rule depends on the arguments. A
    // rule passed in wins over with_download, so a test giving both true and its own rule gets
    // only its own. With neither, the client has no scripted download at all.
    std::vector<json> client = {testing::purchase_rule()};
    if (download_rule)
        client.push_back(std::move(*download_rule));
    else if (with_download)
        client.push_back(testing::download_rule("com.example.app", "12345"));
    json script = client_script(client);
    // The device reports iOS 17.2, above the min_ios of 15.0 in app_input, so the version does not
    // stand in the way of an install.
    script["ideviceinfo"] = json::array({{{"steps", json::array({{{"out", "ProductVersion: 17.2"}},
                                                                  {{"out", "UniqueDeviceID: 00008030-AA"}}})}}});
    script["ideviceinstaller"] = json::array({{{"when", {"install"}}, {"steps", json::array({{{"out", "Install: Complete"}}})}}});
    return script;
}

// GoogleTest builds a new fixture, and so a new world, for each test. A test prepares settings or
// cached files first, then calls run_after_sign_in, which returns only the second start's lines;
// progress() narrows them to the job's events, while cache() and downloads() look at what the run
// left behind.
class CatalogJobs : public ::testing::Test {
protected:
    CatalogJobs()
    {
        world.write_settings(false);
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            world.tools().install(tool);
    }

    // Signs in, then runs `requests` in a second start with the job script.
    std::vector<json> run_after_sign_in(const std::vector<std::string>& requests, bool with_download,
                                        std::optional<json> download_rule = std::nullopt)
    {
        // The request line as it is: a JSON value holding it would be sent as a quoted text.
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        // The login has a start and a client script of its own, so the job in the second start
        // depends on the sign-in having been kept on disk. It also means that no login line is
        // mixed into the lines the tests read.
        auto runs = world.run({{{login}, client_script({login_success_rule({"auth", "login"})})},
                               {requests, job_script(with_download, std::move(download_rule))}});
        EXPECT_EQ(runs.size(), 2u);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one. The login's answer is the second line of the first start,
        // hence index 1.
        EXPECT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
        std::vector<json> lines;
        // Runs are counted from zero, so answers-1.txt belongs to the second start. It holds
        // answers and events together, one JSON value a line. If the file cannot be opened the
        // result is empty, which the callers catch by asserting on the number of events; a
        // malformed line throws and fails the test.
        std::ifstream file(world.harness().root() / "answers-1.txt");
        for (std::string line; std::getline(file, line);)
            lines.push_back(json::parse(line));
        return lines;
    }
    static std::vector<json> progress(const std::vector<json>& lines)
    {
        std::vector<json> events;
        for (const auto& line : lines) {
            // Answers carry no "event" key, so the empty default drops them. The order of the
            // events is kept, which lets the tests read front() and back() as the first and last
            // state of the job.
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
    // Has to be an ASSERT: front() and back() on an empty vector are undefined behaviour.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["phase"], "device");
    EXPECT_EQ(events.front()["message"], "Проверка подключённого iPhone");
    EXPECT_EQ(events.back()["phase"], "complete");
    EXPECT_EQ(events.back()["percent"], 100.0);
    EXPECT_EQ(events.back()["message"], "Установка завершена");
    // The phases follow the plan: the download within 0 to 85, then the install from 85.
    bool installing = false;
    // The flag turns true at the first install event and stays so, which makes any later purchase
    // or download event fail. The sequence device, purchase, download, install, complete passes.
    // An install event may say 85 to 99 but not 100, which is left to the closing event.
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
    // Without this the range checks above would pass even if no install event had come.
    EXPECT_TRUE(installing);
    EXPECT_EQ(downloads(), 1u);
    auto stored = cache();
    EXPECT_TRUE(stored["pending_jobs"].empty());
    // Stops the test before index 0 is read from an empty history.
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
    // The message with the path is not the closing one, so it is looked for among all events and
    // not at a fixed place.
    bool saved = false;
    for (const auto& event : events)
        saved = saved || event["message"] == "Сохранено: " + exported.string();
    EXPECT_TRUE(saved);
}

TEST_F(CatalogJobs, AnExportNameOfFullLengthFits)
{
    // 121 two-byte letters and "_1.0.ipa": 250 bytes, within the 255 a file name may take.
    std::string title;
    for (int i = 0; i < 121; ++i)
        title += "И";
    json input = app_input;
    input["title"] = title;
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_export", {{"input", input}})}, true);
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["message"], "IPA сохранён в папку экспорта") << events.back().dump();
    const std::string name = title + "_1.0.ipa";
    // Guards the arithmetic of the test itself: 121 × 2 = 242 bytes of title plus 8 for
    // "_1.0.ipa". A temporary name that adds more than five bytes to this one would pass 255 and
    // could not be created.
    ASSERT_EQ(name.size(), 250u);
    auto folder = world.harness().home_dir() / "Downloads" / "Dravin";
    EXPECT_TRUE(fs::exists(folder / name));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name}) << "no temporary file is left";
}

TEST_F(CatalogJobs, ARelativeExportsFolderIsRefused)
{
    const std::string refused =
        "Папка экспорта IPA в настройках должна быть полным путём к папке. Исправьте её на странице «Настройки».";
    // The edit goes through the parsed settings so that the other values stay as they were, and it
    // comes before the run because the program is started there. The spaces around the value check
    // that padding does not get a relative path past the refusal.
    auto settings_file = world.harness().data_dir() / "settings.json";
    json settings = json::parse(AccountHarness::read(settings_file));
    settings["exports_dir"] = "  relative-exports  ";
    AccountHarness::write(settings_file, settings.dump(2));
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_export", {{"input", app_input}}),
                                    request(3, "open_exports_folder"), request(4, "enqueue_open_exports_folder"),
                                    request(5, "get_exports_dir")},
                                   true);
    // Answers and progress events share one stream, so answers are looked up by id and not by
    // position. Request 2 is left out of the loop below: its refusal is checked in the job's last
    // event.
    std::map<int, json> answers;
    for (const auto& line : lines) {
        if (line.contains("id"))
            answers[line["id"].get<int>()] = line;
    }
    for (int id : {3, 4, 5})
        EXPECT_EQ(answers[id].value("error", ""), refused) << id;
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "failed");
    EXPECT_EQ(events.back()["error"], refused);
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative-exports")) << "nothing lands in the working folder";
    // The file being there also shows that the job got through its download before it was refused.
    EXPECT_TRUE(fs::exists(world.harness().data_dir() / "downloads" / "12345_1.0.ipa"))
        << "the download stays in the cache for the next try";
}

TEST_F(CatalogJobs, AReusedCompleteIpaSkipsTheDownload)
{
    // The file is in place before the program starts, and its identifier and version match
    // app_input. The run gets no download rule, so the install can finish only from this file.
    auto downloads_dir = world.harness().data_dir() / "downloads";
    fs::create_directories(downloads_dir);
    ASSERT_TRUE(testing::write_zip(downloads_dir / "com.example.app_12345_1.0.ipa",
                                   testing::app_ipa("Game", {{"CFBundleIdentifier", "com.example.app"},
                                                             {"CFBundleShortVersionString", "1.0"}})));
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_install", {{"input", app_input}})}, false);
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["message"], "Установка завершена");
    EXPECT_EQ(downloads(), 0u);
}

// The download's progress also counts the partial file in the client's own folder under its
// HOME: the profile folder the app manages, never the HOME this process was started with.
TEST_F(CatalogJobs, TheTickerMeasuresThePartialFileInTheClientsOwnFolder)
{
    // The first line gives the total of 5000 bytes and the partial file holds 4000, so 4000 / 5000
    // makes the expected 80%. The pause keeps the file there long enough to be measured; with a
    // much shorter one the 80% event might not come. The partial file is gone before the finished
    // IPA is written.
    const std::string partial = "{home}/.ipatool/com.example.app_12345.ipa.tmp";
    json rule = {{"when", {"download"}},
                 {"steps", json::array({{{"out", "0 B / 5000 B"}},
                                        {{"write_file", partial}, {"content", std::string(4000, 'x')}},
                                        {{"sleep_ms", 1500}},
                                        {{"remove", partial}},
                                        {{"write_ipa", "{arg:-o}/com.example.app_12345_1.0.ipa"},
                                         {"info", {{"CFBundleIdentifier", "com.example.app"},
                                                   {"CFBundleShortVersionString", "1.0"}}}}})}};
    const char* process_home = std::getenv("HOME");
    // A precondition: were both homes the same folder, the test could not tell which one was
    // measured. An unset HOME counts as an empty path, since building a path from a null pointer
    // is undefined.
    ASSERT_NE(fs::path(process_home ? process_home : ""), world.harness().home_dir());
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_install", {{"input", app_input}})}, true, rule);
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done") << events.back().dump();
    bool measured = false;
    for (const auto& event : events)
        measured = measured || event["message"] == "Загрузка IPA… 80%";
    EXPECT_TRUE(measured) << "4,000 of 5,000 bytes in the client's folder";
}

TEST_F(CatalogJobs, ProgressLinesOfTheClientAreMaskedOfThePassphrase)
{
    json rule = writes_ipa_rule();
    json echo = {{"out", "using keychain passphrase {arg:--keychain-passphrase}"}};
    // Put ahead of the other steps, so the line is printed while the download is still running and
    // travels the same way as ordinary progress text.
    rule["steps"].insert(rule["steps"].begin(), echo);
    auto lines = run_after_sign_in({request(2, "enqueue_catalog_export", {{"input", app_input}})}, true, rule);
    auto events = progress(lines);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done") << events.back().dump();
    bool masked_line_seen = false;
    for (const auto& event : events)
        masked_line_seen = masked_line_seen || event["message"] == "using keychain passphrase ********";
    EXPECT_TRUE(masked_line_seen) << "the line reaches the page, masked";
    // Shows that the client really was given a passphrase on its command line, so the masked line
    // above stands for a real value.
    ASSERT_FALSE(world.client_calls({"download", "--keychain-passphrase"}).empty());
    world.expect_no_leaks({});
}

}  // namespace
}  // namespace dravin
