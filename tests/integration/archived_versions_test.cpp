// An app the App Store holds in several versions, through dravin-headless against the scripted
// stock client: each job gets the version it asked for by its external version id, the cache
// serves only the version asked, and a version the store does not hold fails; each archived
// version is answered from the Apple ID's one version list, and a check that fails says so.

#include "fakes/loopback_vendor_service.h"
#include "integration/account_harness.h"
#include "tools/ipa_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::login_success_rule;
using testing::request;

constexpr const char* bundle_id = "com.example.multi";
constexpr const char* app_store_id = "777";

const std::vector<testing::StoreVersion> store_versions = {{"5000", "5.0"}, {"4200", "4.2"}, {"3900", "3.9"}};

// What the page sends for one version entry: the latest without an id, an archived one with it.
json export_input(const std::string& version, std::optional<std::string> external_version_id)
{
    json input = {{"title", "Много версий"},     {"bundle_id", bundle_id}, {"app_store_id", app_store_id},
                  {"in_store", !external_version_id}, {"min_ios", "15.0"},    {"version", version}};
    input["external_version_id"] = external_version_id ? json(*external_version_id) : json(nullptr);
    return input;
}

json job_script()
{
    return client_script({testing::purchase_rule(), testing::versions_download_rule(bundle_id, app_store_id, store_versions)});
}

class ArchivedVersionJobs : public ::testing::Test {
protected:
    ArchivedVersionJobs() { world.write_settings(false); }

    void sign_in()
    {
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        auto runs = world.run({{{login}, client_script({login_success_rule({"auth", "login"})})}});
        ASSERT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
    }
    // One start per export, in this order; answers the last progress event of each job.
    std::vector<json> run_exports(const std::vector<json>& inputs)
    {
        std::vector<testing::HeadlessBatch> batches;
        for (const auto& input : inputs)
            batches.push_back({{request(2, "enqueue_catalog_export", {{"input", input}})}, job_script()});
        auto runs = world.run(batches);
        std::vector<json> ends;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const json& answer = runs.at(i)[2];
            EXPECT_EQ(answer["ok"], true) << answer.dump();
            ends.push_back(last_progress(answer.value("value", ""), i + 1));
        }
        return ends;
    }
    // The last progress event of the job in what start `start` printed.
    json last_progress(const std::string& job, std::size_t start = 1) const
    {
        json last;
        for (const auto& line : world.printed_lines(start)) {
            auto value = json::parse(line);
            if (value.value("event", "") == "install-progress" && value["payload"]["job_id"] == job)
                last = value["payload"];
        }
        return last;
    }
    fs::path exports() const { return world.harness().home_dir() / "Downloads" / "Dravin"; }
    fs::path downloads() const { return world.harness().data_dir() / "downloads"; }
    std::vector<std::vector<std::string>> downloads_run() const { return world.client_calls({"download"}); }
    static std::vector<std::string> names_in(const fs::path& folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::optional<std::string> value_after(const std::vector<std::string>& args, const std::string& flag)
    {
        auto found = std::find(args.begin(), args.end(), flag);
        if (found == args.end() || found + 1 == args.end())
            return std::nullopt;
        return *(found + 1);
    }

    AccountHarness world;
};

TEST_F(ArchivedVersionJobs, EachExportHoldsTheVersionPicked)
{
    sign_in();
    // 4.2 a second time comes from the cache; the latest is not taken for either archived one.
    auto ends = run_exports({export_input("3.9", "3900"), export_input("4.2", "4200"), export_input("5.0", std::nullopt),
                             export_input("4.2", " 4200 ")});
    ASSERT_EQ(ends.size(), 4u);
    const char* held[] = {"3.9", "4.2", "5.0", "4.2"};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(held[i]);
        EXPECT_EQ(ends[i]["status"], "done") << ends[i].dump();
        fs::path file = exports() / ("Много версий_" + std::string(held[i]) + ".ipa");
        EXPECT_EQ(read_ipa_metadata(file).version, held[i]) << file;
    }
    // The fourth export of 4.2 took its file's name with the time: the first is kept.
    EXPECT_EQ(names_in(exports()).size(), 4u);

    auto runs = downloads_run();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(value_after(runs[0], "--external-version-id"), "3900");
    EXPECT_EQ(value_after(runs[1], "--external-version-id"), "4200");
    EXPECT_EQ(value_after(runs[2], "--external-version-id"), std::nullopt);
    EXPECT_EQ(value_after(runs[0], "-i"), app_store_id);
    EXPECT_EQ(names_in(downloads()), (std::vector<std::string>{"777_3.9.ipa", "777_4.2.ipa", "777_5.0.ipa"}));
}

TEST_F(ArchivedVersionJobs, AVersionTheStoreDoesNotHoldFailsAndLeavesNoFile)
{
    for (bool detailed : {false, true}) {
        SCOPED_TRACE(detailed ? "detailed errors" : "plain errors");
        AccountHarness fresh;
        fresh.write_settings(detailed);
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        auto runs = fresh.run({{{login}, client_script({login_success_rule({"auth", "login"})})},
                               {{request(2, "enqueue_catalog_export", {{"input", export_input("3.8", "3800")}})},
                                job_script()}});
        std::string job = runs.at(1)[2].value("value", "");
        json end;
        for (const auto& line : fresh.printed_lines(1)) {
            auto value = json::parse(line);
            if (value.value("event", "") == "install-progress" && value["payload"]["job_id"] == job)
                end = value["payload"];
        }
        EXPECT_EQ(end["status"], "failed") << end.dump();
        std::string error = end.value("error", "");
        if (detailed)
            EXPECT_NE(error.find("received error: An unknown error has occurred"), std::string::npos) << error;
        else
            EXPECT_EQ(error, "Не удалось скачать «Много версий» из покупок Apple ID. Повторите попытку позже.");
        EXPECT_EQ(names_in(fresh.harness().home_dir() / "Downloads" / "Dravin"), std::vector<std::string>{});
        EXPECT_EQ(names_in(fresh.harness().data_dir() / "downloads"), std::vector<std::string>{});
        ASSERT_EQ(fresh.client_calls({"download"}).size(), 1u);
        EXPECT_EQ(value_after(fresh.client_calls({"download"})[0], "--external-version-id"), "3800");
    }
}

// A job queued before records named a version: the latest is downloaded, as it was asked,
// and the export is named after the version the store delivered, not the catalogue's older one.
TEST_F(ArchivedVersionJobs, AnOlderPendingExportWithoutTheMemberResumes)
{
    sign_in();
    const fs::path cache_file = world.harness().data_dir() / "cache.json";
    json cache = json::parse(AccountHarness::read(cache_file));
    cache["pending_jobs"] = json::array({{{"id", "0f5c2a7e-1b1d-4b8e-9a51-5d2f3c4b6a70"},
                                          {"kind", "export"},
                                          {"title", "Много версий"},
                                          {"subtitle", "Экспорт IPA"},
                                          {"catalog_input",
                                           {{"title", "Много версий"},
                                            {"bundle_id", bundle_id},
                                            {"app_store_id", app_store_id},
                                            {"in_store", true},
                                            {"min_ios", nullptr},
                                            {"version", "4.9"}}},
                                          {"local_path", nullptr},
                                          {"created_at", 1700000000}}});
    AccountHarness::write(cache_file, cache.dump(2));

    world.run({{{request(2, "list_install_jobs")}, job_script()}});
    json end = last_progress("0f5c2a7e-1b1d-4b8e-9a51-5d2f3c4b6a70");
    EXPECT_EQ(end["status"], "done") << end.dump();
    EXPECT_EQ(read_ipa_metadata(exports() / "Много версий_5.0.ipa").version, "5.0");
    ASSERT_EQ(downloads_run().size(), 1u);
    EXPECT_EQ(value_after(downloads_run()[0], "--external-version-id"), std::nullopt);
    json stored = json::parse(AccountHarness::read(cache_file));
    EXPECT_TRUE(stored["pending_jobs"].empty()) << stored.dump();
}

// The store's version, then an install of it again: the first downloads the current version
// although an archived one of the app lies in the cache, the second reuses that download.
TEST_F(ArchivedVersionJobs, TheStoreVersionIsNeverServedFromAnArchivedFile)
{
    for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
        world.tools().install(tool);
    sign_in();
    json script = job_script();
    script["ideviceinfo"] = json::array({{{"when", {"-q"}}, {"steps", json::array({{{"out", "85"}}})}},
                                         {{"steps", json::array({{{"out", "ProductVersion: 17.2"}},
                                                                 {{"out", "UniqueDeviceID: 00008030-AA"}}})}}});
    script["ideviceinstaller"] = json::array(
        {{{"when", {"-h"}},
          {"steps", json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}}, {{"out", "  -i, --install ARCHIVE"}},
                                 {{"out", "  -l, --list-apps"}}})}},
         {{"when", {"-i"}}, {"steps", json::array({{{"out", "Install: Complete"}}})}}});
    // As the page sends the App Store version's install: no version, no version id.
    json install = {{"title", "Много версий"}, {"bundle_id", bundle_id},   {"app_store_id", app_store_id},
                    {"in_store", true},        {"min_ios", "15.0"},        {"external_version_id", nullptr}};
    // One start per job: what each file was downloaded as outlives a restart.
    auto runs = world.run({{{request(2, "enqueue_catalog_export", {{"input", export_input("4.2", "4200")}})}, script},
                           {{request(3, "enqueue_catalog_install", {{"input", install}})}, script},
                           {{request(4, "enqueue_catalog_install", {{"input", install}})}, script}});
    ASSERT_EQ(runs.size(), 3u);
    for (std::size_t start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const json& answer = runs.at(start - 1)[static_cast<int>(start) + 1];
        json end = last_progress(answer.value("value", ""), start);
        EXPECT_EQ(end["status"], "done") << end.dump();
    }
    auto asked = downloads_run();
    ASSERT_EQ(asked.size(), 2u) << "the second install downloaded again";
    EXPECT_EQ(value_after(asked[0], "--external-version-id"), "4200");
    EXPECT_EQ(value_after(asked[1], "--external-version-id"), std::nullopt);
    std::vector<std::string> installed;
    for (const auto& call : world.tools().invocations()) {
        auto args = call["args"].get<std::vector<std::string>>();
        if (call["program"] == "ideviceinstaller" && value_after(args, "-i"))
            installed.push_back(fs::path(*value_after(args, "-i")).filename().string());
    }
    EXPECT_EQ(installed, (std::vector<std::string>{"777_5.0.ipa", "777_5.0.ipa"}));
    EXPECT_EQ(names_in(downloads()), (std::vector<std::string>{"777_4.2.ipa", "777_5.0.ipa"}));
}

// The catalogue commands that ask which archived versions the Apple ID holds, against the
// loopback vendor service, with no iPhone connected.
class HeldVersionChecks : public ::testing::Test {
protected:
    HeldVersionChecks()
    {
        world.write_settings(false);
        world.set_options("--service-url " + shell_quote(service.base_url()) + " --ca-file " +
                          shell_quote(service.ca_file().string()));
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            world.tools().install(tool);
        // Set before a start and only read while it runs.
        service.on("info.php", [this](const testing::ServiceRequest& seen) {
            auto id = seen.query.find("id");
            auto record = id == seen.query.end() ? records.end() : records.find(id->second);
            if (record == records.end())
                return testing::ServiceReply{.status = 404, .body = "{}"};
            return testing::ServiceReply{.body = json{{"data", record->second}}.dump()};
        });
    }

    // Signs in, then hands `requests` to one start whose client follows `rules`; answers the
    // second start's answers by request id.
    std::map<int, json> after_sign_in(const std::vector<std::string>& requests, std::vector<json> rules)
    {
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        // The fake counts a rule's "times" by its place in the script over every start: the
        // sign-in start's rules keep their places, so the places after them are this start's own.
        json sign_in_rules = client_script({login_success_rule({"auth", "login"})})["ipatool"];
        rules.insert(rules.begin(), sign_in_rules.begin(), sign_in_rules.end());
        json script = {{"ipatool", std::move(rules)}};
        script["ideviceinfo"] = json::array({testing::failing_rule(json::array(), "ERROR: No device found!")});
        auto runs = world.run({{{login}, json{{"ipatool", sign_in_rules}}}, {requests, script}});
        EXPECT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
        return runs.at(1);
    }
    std::size_t version_lists() const { return world.client_calls({"list-versions"}).size(); }

    static std::string resolve(int id, const std::string& app)
    {
        return request(id, "resolve_catalog_install", {{"input", {{"appId", app}, {"restoreOnly", false}}}});
    }
    static std::string probe(int id, const std::string& app)
    {
        return request(id, "probe_account_restore_for_app", {{"input", {{"appId", app}}}});
    }
    static std::vector<std::string> versions_of(const json& answer)
    {
        std::vector<std::string> versions;
        for (const auto& item : answer["value"]["items"])
            versions.push_back(item["version"]);
        return versions;
    }
    // "list-versions" of the App Store id answering these ids, after `sleep_ms`; `times` runs.
    static json list_rule(const std::string& id, const std::vector<std::string>& ids, int sleep_ms = 0, int times = 0)
    {
        json rule = testing::version_list_rule({"list-versions", id}, ids, "com.example.held");
        if (sleep_ms > 0)
            rule["steps"].insert(rule["steps"].begin(), json{{"sleep_ms", sleep_ms}});
        if (times > 0)
            rule["times"] = times;
        return rule;
    }
    static json archived(const std::string& version, const std::string& external_id,
                         const std::string& app_store_id = "600")
    {
        return {{"version", version},  {"bundle_id", "com.example.held"}, {"app_store_id", app_store_id},
                {"min_ios", "15.0"},   {"external_version_id", external_id}};
    }

    std::map<std::string, json> records;  // info.php's records by application id
    testing::LoopbackVendorService service;
    AccountHarness world;
};

// "Архивный клиент": only archived versions, of which the Apple ID holds 2.5.
TEST_F(HeldVersionChecks, AnArchiveOnlyAppOffersTheHeldVersionAtEveryPress)
{
    records["archive"] = {{"title", "Архивный клиент"}, {"versions", {archived("3.0", "30"), archived("2.5", "25")}}};
    auto answers = after_sign_in({resolve(2, "archive"), resolve(3, "archive"), resolve(4, "archive"),
                                  probe(5, "archive")},
                                 {list_rule("600", {"25"}, 300)});
    for (int id : {2, 3, 4}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(answers[id]["value"]["version"], "2.5") << answers[id].dump();
        EXPECT_EQ(answers[id]["value"]["source"], "restore") << answers[id].dump();
    }
    EXPECT_EQ(versions_of(answers[5]), (std::vector<std::string>{"2.5"})) << answers[5].dump();
    EXPECT_EQ(version_lists(), 1u) << "one version list per application and Apple ID";
}

// Two archived versions of which 4.2 is held, whichever version-list run would end last.
class HeldVersionOrder : public HeldVersionChecks, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(SlowRun, HeldVersionOrder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "First" : "Second"; });

TEST_P(HeldVersionOrder, EveryOpeningListsTheHeldVersion)
{
    records["multi"] = {{"title", "Много версий"},
                        {"versions",
                         {{{"version", "5.0"}, {"in_store", true}, {"is_latest", true}, {"bundle_id", "com.example.held"},
                           {"app_store_id", "600"}, {"min_ios", "15.0"}},
                          archived("4.2", "42"),
                          archived("3.9", "39")}}};
    const bool slow_first = GetParam();
    auto answers = after_sign_in({probe(2, "multi"), probe(3, "multi"), probe(4, "multi"), resolve(5, "multi")},
                                 {list_rule("600", {"42"}, slow_first ? 600 : 0, 1), list_rule("600", {"42"}, slow_first ? 0 : 600)});
    for (int id : {2, 3, 4}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(versions_of(answers[id]), (std::vector<std::string>{"4.2"})) << answers[id].dump();
    }
    EXPECT_EQ(answers[5]["value"]["version"], "5.0") << answers[5].dump();
    EXPECT_EQ(version_lists(), 1u);
}

// Nine archived versions under one App Store id: more than run at once, and only the oldest,
// probed last, is held.
TEST_F(HeldVersionChecks, NineArchivedVersionsListOnlyTheOldestHeld)
{
    json versions = json::array({{{"version", "2.0"}, {"in_store", true}, {"is_latest", true},
                                  {"bundle_id", "com.example.held"}, {"app_store_id", "600"}}});
    for (int minor = 9; minor >= 1; --minor)
        versions.push_back(archived("1." + std::to_string(minor), "1" + std::to_string(minor)));
    versions.push_back(archived("1.0", "10"));
    records["nine"] = {{"title", "Девять версий"}, {"versions", versions}};
    auto answers = after_sign_in({probe(2, "nine"), probe(3, "nine")}, {list_rule("600", {"10"}, 200)});
    for (int id : {2, 3}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(versions_of(answers[id]), (std::vector<std::string>{"1.0"})) << answers[id].dump();
    }
    EXPECT_EQ(version_lists(), 1u);
}

// A version list that could not be had is said to be so, with the client's reason, never as
// "not held"; nothing is kept, so the next press and "Обновить список" ask again.
struct FailedCheck {
    const char* name;
    json steps;  // of the first run for each application
    const char* want;
};

const FailedCheck failed_checks[] = {
    {"StoreError", json::array({{{"fail", "received error: An unknown error has occurred"}}}),
     "Не удалось проверить покупки Apple ID. ipatool завершился с ошибкой (код 1). Проверьте Apple ID, подключение "
     "iPhone и повторите попытку."},
    {"ClientTimeOut", json::array({{{"fail", "failed to send http request: dial tcp: i/o timeout"}}}),
     "Не удалось проверить покупки Apple ID. Не удалось подключиться к сервису. Проверьте интернет и повторите "
     "попытку."},
    {"CutSuccessLine", json::array({{{"out", R"({"level":"info","externalVersionIdentifiers":["25")"}}}),
     "Не удалось проверить покупки Apple ID. Не удалось получить ответ вспомогательного компонента."},
};

class FailedHeldVersionCheck : public HeldVersionChecks, public ::testing::WithParamInterface<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Runs, FailedHeldVersionCheck, ::testing::Range<std::size_t>(0, std::size(failed_checks)),
                         [](const auto& info) { return std::string(failed_checks[info.param].name); });

TEST_P(FailedHeldVersionCheck, SaysSoAndIsAskedAgain)
{
    const FailedCheck& c = failed_checks[GetParam()];
    records["archive"] = {{"title", "Архивный клиент"}, {"versions", {archived("3.0", "30"), archived("2.5", "25")}}};
    records["multi"] = {{"title", "Много версий"},
                        {"versions",
                         {{{"version", "5.0"}, {"in_store", true}, {"is_latest", true}, {"bundle_id", "com.example.held"},
                           {"app_store_id", "700"}},
                          archived("4.2", "42", "700"),
                          archived("3.9", "39", "700")}}};
    auto failing = [&c](const std::string& id) {
        return json{{"when", {"list-versions", id}}, {"times", 1}, {"steps", c.steps}};
    };
    // The card pressed twice, then the versions panel opened and refreshed. The commands take
    // the session one at a time, in no fixed order: the first of each pair meets the failure.
    auto answers = after_sign_in({resolve(2, "archive"), resolve(3, "archive"), probe(4, "multi"), probe(5, "multi")},
                                 {failing("600"), list_rule("600", {"25"}), failing("700"), list_rule("700", {"42"})});
    auto failed = [&c](const json& answer) { return answer.value("ok", true) == false && answer["error"] == c.want; };
    for (auto [first, second] : {std::pair{2, 3}, std::pair{4, 5}}) {
        SCOPED_TRACE(first);
        ASSERT_NE(failed(answers[first]), failed(answers[second])) << answers[first].dump() << answers[second].dump();
        const json& later = failed(answers[first]) ? answers[second] : answers[first];
        if (first == 2)
            EXPECT_EQ(later["value"]["version"], "2.5") << later.dump();
        else
            EXPECT_EQ(versions_of(later), (std::vector<std::string>{"4.2"})) << later.dump();
    }
    EXPECT_EQ(version_lists(), 4u);
}

}  // namespace
}  // namespace dravin
