// The catalogue commands that need a signed-in Apple ID, through dravin-headless: the install
// resolution and both restore probes, against the loopback vendor service, the scripted App
// Store client and a scripted iPhone.

#include "fakes/loopback_vendor_service.h"
#include "fakes/nginx_vendor_site.h"
#include "integration/account_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravin {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::failing_rule;
using testing::LoopbackVendorService;
using testing::login_success_rule;
using testing::request;
using testing::ServiceReply;
using testing::ServiceRequest;

// The version list of the App Store client for one App Store id or bundle id (empty: any).
json list_versions_rule(const std::string& id, const json& version_ids, int sleep_ms = 0)
{
    json when = {"list-versions"};
    if (!id.empty())
        when.push_back(id);
    json steps = json::array();
    if (sleep_ms > 0)
        steps.push_back({{"sleep_ms", sleep_ms}});
    steps.push_back({{"out", json{{"success", true}, {"externalVersionIdentifiers", version_ids}}.dump()}});
    return {{"when", when}, {"steps", steps}};
}

// The answer line to request `id`, as it was printed.
std::string answer_text(const std::vector<std::string>& lines, int id)
{
    std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0)
            return line;
    }
    return "<no answer to " + std::to_string(id) + ">";
}

json answer(const std::vector<std::string>& lines, int id)
{
    return json::parse(answer_text(lines, id), nullptr, false);
}

// The most runs that were under way at one moment.
std::size_t most_at_once(const std::vector<json>& runs)
{
    std::vector<std::pair<std::int64_t, int>> edges;
    for (const auto& run : runs) {
        edges.emplace_back(run["start_us"].get<std::int64_t>(), 1);
        edges.emplace_back(run["end_us"].get<std::int64_t>(), -1);
    }
    // An end and a start at the same microsecond do not overlap.
    std::sort(edges.begin(), edges.end());
    std::size_t most = 0;
    int now = 0;
    for (const auto& [time, step] : edges) {
        now += step;
        most = std::max(most, static_cast<std::size_t>(now));
    }
    return most;
}

class CatalogAccount : public ::testing::Test {
protected:
    CatalogAccount()
    {
        world.write_settings(false);
        world.set_options("--service-url " + shell_quote(service.base_url()) + " --ca-file " +
                          shell_quote(service.ca_file().string()));
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            world.tools().install(tool);
        // Set before a start and only read while it runs.
        service.on("info.php", [this](const ServiceRequest& seen) {
            auto id = seen.query.find("id");
            auto record = id == seen.query.end() ? records.end() : records.find(id->second);
            if (record == records.end())
                return ServiceReply{.status = 404, .body = "{}"};
            return ServiceReply{.body = json{{"data", record->second}}.dump()};
        });
    }

    // Signs in, then hands `requests` to a second start, whose App Store client also follows
    // `client` and whose iPhone runs iOS `ios` (none: no iPhone answers). Answers what the
    // second start printed.
    std::vector<std::string> after_sign_in(const std::vector<std::string>& requests, std::vector<json> client,
                                           const std::optional<std::string>& ios,
                                           const std::string& client_version = "2.7.0")
    {
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        json script = client_script(std::move(client));
        script["ipatool_version"] = client_version;
        if (ios) {
            script["ideviceinfo"] = json::array(
                {{{"steps", json::array({{{"out", "ProductVersion: " + *ios}}, {{"out", "UniqueDeviceID: 00008030-AA"}}})}}});
        }
        else {
            script["ideviceinfo"] = json::array({failing_rule(json::array(), "ERROR: No device found!")});
        }
        auto runs = world.run({{{login}, client_script({login_success_rule({"auth", "login"})})}, {requests, script}});
        EXPECT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
        return world.printed_lines(1);
    }

    // The App Store client's version-list runs that ended, with their times.
    std::vector<json> version_list_runs()
    {
        std::vector<json> runs;
        for (auto& run : world.tools().run_times()) {
            auto args = run["args"].get<std::vector<std::string>>();
            if (std::find(args.begin(), args.end(), "list-versions") != args.end())
                runs.push_back(std::move(run));
        }
        return runs;
    }
    std::size_t version_list_starts() const { return world.client_calls({"list-versions"}).size(); }

    std::map<std::string, json> records;  // info.php's records by application id
    LoopbackVendorService service;
    AccountHarness world;
};

TEST_F(CatalogAccount, ResolveCatalogInstallAnswersEachMessage)
{
    records["s1"] = json::parse(R"({"title":"Магазин","icon_url":"https://x.test/i.png","versions":[
        {"version":"2.0","in_store":true,"is_latest":true,"bundle_id":" com.shop ","app_store_id":"111",
         "min_ios":"15.0","description":"  Новое  "},
        {"version":"1.0","bundle_id":"com.shop","app_store_id":"112","external_version_id":"5"}]})");
    records["r1"] = json::parse(R"({"title":"Архив","versions":[
        {"version":"3.0","label":"Старая","bundle_id":"com.arch","app_store_id":"221","external_version_id":"31",
         "min_ios":"14.0","icon_url":null},
        {"version":"2.0","bundle_id":"com.arch","app_store_id":"222","external_version_id":"21"}]})");
    records["t1"] = json::parse(R"({"title":"Новая","versions":[
        {"version":"5.0","in_store":1,"bundle_id":"com.new","app_store_id":"331","min_ios":"18.0"},
        {"version":"4.0","title":"Четыре","bundle_id":"com.new","app_store_id":"332","external_version_id":"41",
         "min_ios":"16.0"}]})");
    records["n1"] = json::parse(R"({"versions":[
        {"version":"6.0","in_store":"yes","bundle_id":"com.nh","app_store_id":"441","min_ios":"18.1"},
        {"version":"5.0","bundle_id":"com.nh","app_store_id":"441","external_version_id":"51"}]})");
    records["o1"] = json::parse(R"({"versions":[
        {"version":"1.0","in_store":true,"bundle_id":"com.o","app_store_id":"551","min_ios":"12"},
        {"version":"0.9","bundle_id":"com.o","app_store_id":"552"}]})");
    records["b1"] = json::parse(R"({"versions":[{"version":"1.0","in_store":true,"bundle_id":"  "}]})");
    records["e1"] = json::parse(R"({"title":"Пусто","versions":[]})");
    auto resolve = [](int id, const std::string& app, bool restore_only = false) {
        return request(id, "resolve_catalog_install", {{"input", {{"appId", app}, {"restoreOnly", restore_only}}}});
    };
    auto lines = after_sign_in({resolve(2, " s1 "), resolve(3, "r1"), resolve(4, "t1"), resolve(5, "n1"),
                                resolve(6, "o1", true), resolve(7, "b1"), resolve(8, "e1")},
                               {list_versions_rule("221", {"31"}), list_versions_rule("222", {"99"}),
                                list_versions_rule("332", {"41"}), list_versions_rule("441", {"77"}),
                                failing_rule({"list-versions", "552"}, "Error: failed to list versions")},
                               "17.2");
    // The store's version fits the iPhone.
    EXPECT_EQ(answer_text(lines, 2),
              R"({"id":2,"ok":true,"value":{"app_id":"s1","app_title":"Магазин","title":"Магазин",)"
              R"("description":"Новое","version":"2.0","bundle_id":"com.shop","app_store_id":"111","min_ios":"15.0",)"
              R"("icon_url":"https://x.test/i.png","in_store":true,"source":"app_store",)"
              R"("message":"Доступна новая версия в App Store.","show_account_versions":true,"external_version_id":null}})");
    // Archived only: the first held entry in rank order, its label for a title, its own null icon.
    EXPECT_EQ(answer_text(lines, 3),
              R"({"id":3,"ok":true,"value":{"app_id":"r1","app_title":"Архив","title":"Старая","version":"3.0",)"
              R"("bundle_id":"com.arch","app_store_id":"221","min_ios":"14.0","icon_url":null,"in_store":false,)"
              R"("source":"restore","message":"Найдена архивная версия в покупках Apple ID — установка через )"
              R"(восстановление.","show_account_versions":true,"external_version_id":"31"}})");
    // The store's version needs iOS 18 and a held archived one fits; another archived identity
    // exists beside the store's, so the other versions are offered.
    EXPECT_EQ(answer_text(lines, 4),
              R"({"id":4,"ok":true,"value":{"app_id":"t1","app_title":"Новая","title":"Четыре","version":"4.0",)"
              R"("bundle_id":"com.new","app_store_id":"332","min_ios":"16.0","icon_url":null,"in_store":false,)"
              R"("source":"restore","message":"Версия из App Store не поддерживает iOS устройства — выбрана )"
              R"(совместимая архивная версия из покупок.","show_account_versions":true,"external_version_id":"41"}})");
    // The store's version needs iOS 18.1 and the archived one is not held; it is another version
    // of the same App Store id, so the other versions are offered all the same.
    EXPECT_EQ(answer_text(lines, 5),
              R"({"id":5,"ok":true,"value":{"app_id":"n1","app_title":"Приложение","title":"Приложение",)"
              R"("version":"6.0","bundle_id":"com.nh","app_store_id":"441","min_ios":"18.1","icon_url":null,)"
              R"("in_store":true,"source":"app_store","message":"Версия из App Store требует iOS 18.1. Выберите )"
              R"(другую версию или обновите iOS.","show_account_versions":true,"external_version_id":null}})");
    // Restore only: the fitting store version plays no part, and a failed probe is told as one.
    EXPECT_EQ(answer_text(lines, 6),
              R"({"id":6,"ok":false,"error":"Не удалось проверить покупки Apple ID. ipatool завершился с ошибкой )"
              R"((код 1). Проверьте Apple ID, подключение iPhone и повторите попытку."})");
    EXPECT_EQ(answer_text(lines, 7), R"({"id":7,"ok":false,"error":"В каталоге отсутствует bundle_id"})");
    EXPECT_EQ(answer_text(lines, 8), R"({"id":8,"ok":false,"error":"В каталоге нет версий для установки"})");

    // The trimmed id went to the service; only archived entries were probed, and none of a
    // store version that fits.
    std::vector<std::string> targets;
    for (const auto& seen : service.requests_to("info.php"))
        targets.push_back(seen.target);
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/dravin/info.php?vers=1.0.1&build=1&devkey=&id=s1"),
              targets.end());
    std::vector<std::string> probed;
    for (const auto& call : world.client_calls({"list-versions"}))
        probed.push_back(call.back());
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (std::vector<std::string>{"221", "222", "332", "441", "552"}));
}

// A settings failure met by the session check keeps its own text: it is no expired session,
// and the saved copy is not put back for it.
TEST_F(CatalogAccount, SettingsFailureInTheSessionCheckKeepsItsText)
{
    records["s1"] = json::parse(R"({"versions":[{"version":"1.0","in_store":true,"bundle_id":"com.s","app_store_id":"1"}]})");
    auto runs = world.run({{{request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}})},
                            client_script({login_success_rule({"auth", "login"})})}});
    ASSERT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
    const std::string custom_blank =
        R"({"downloads_dir":"/tmp/d","exports_dir":"","theme":"dark","auto_update":false,"detailed_errors":false,)"
        R"("ipatool_keychain_mode":"custom","ipatool_keychain_passphrase":null})";
    struct Case {
        const char* name;
        std::string settings;
        std::string want_prefix;
    };
    const Case cases[] = {
        {"a custom key left blank", custom_blank,
         "В настройках выбран «Свой ключ», но поле пустое. Укажите ключ или смените режим."},
        {"settings that cannot be read", "{broken", "Повреждён файл настроек: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness::write(world.harness().data_dir() / "settings.json", c.settings);
        auto resolved = world.run({{{request(2, "resolve_catalog_install", {{"input", {{"appId", "s1"}}}})},
                                    std::nullopt}});
        ASSERT_EQ(resolved.size(), 1u);
        const json& answer = resolved[0][2];
        ASSERT_EQ(answer.value("ok", true), false) << answer.dump();
        std::string text = answer.value("error", "");
        EXPECT_TRUE(text.starts_with(c.want_prefix)) << text;
        EXPECT_EQ(text.find("истекла"), std::string::npos) << text;
    }
}

// One application with twenty archived versions under twenty App Store ids, among them a
// version whose probe fails, one with a non-text App Store id and version, and one without
// any id.
json many_versions_record()
{
    json versions = json::array();
    versions.push_back({{"version", "9.0"}, {"in_store", true}, {"is_latest", true}, {"bundle_id", "com.many"},
                        {"app_store_id", "9000"}, {"min_ios", "15.0"}});
    for (int i = 1; i <= 20; ++i) {
        versions.push_back({{"version", "1." + std::to_string(i)}, {"bundle_id", "com.many"},
                            {"app_store_id", std::to_string(9000 + i)}, {"external_version_id", std::to_string(i)},
                            {"min_ios", i == 20 ? "18.0" : "15.0"}});
    }
    versions.push_back({{"version", 3}, {"bundle_id", "com.many"}, {"app_store_id", 9999}});
    versions.push_back({{"version", "0.1"}, {"bundle_id", 7}});
    return {{"title", "Много"}, {"versions", versions}};
}

TEST_F(CatalogAccount, ProbeForAppRunsAtMostEightListsAndRemembersThem)
{
    records["many"] = many_versions_record();
    json every_id = json::array();
    for (int i = 1; i <= 20; ++i)
        every_id.push_back(std::to_string(i));
    auto probe = [](int id) { return request(id, "probe_account_restore_for_app", {{"input", {{"appId", "many"}}}}); };
    auto lines = after_sign_in({probe(2), probe(3)},
                               {failing_rule({"list-versions", "9005"}, "license is required"),
                                list_versions_rule("", every_id, 150)},
                               "17.2");
    auto first = answer(lines, 2);
    ASSERT_TRUE(first.value("ok", false)) << answer_text(lines, 2);
    EXPECT_EQ(first["value"]["device_ios"], "17.2");
    // Compatible ones first, then by version from the highest down; the version the Apple ID
    // never obtained and the entry without ids give no item, the in-store primary version is
    // left out.
    std::vector<std::string> versions;
    for (const auto& item : first["value"]["items"])
        versions.push_back(item["version"]);
    EXPECT_EQ(versions, (std::vector<std::string>{"1.19", "1.18", "1.17", "1.16", "1.15", "1.14", "1.13", "1.12",
                                                  "1.11", "1.10", "1.9", "1.8", "1.7", "1.6", "1.4", "1.3", "1.2",
                                                  "1.1", "1.20", ""}));
    EXPECT_EQ(first["value"]["items"].back(),
              json::parse(R"({"app_id":"many","app_title":"Много","title":"Много","version":"","bundle_id":"com.many",
                  "app_store_id":null,"min_ios":null,"icon_url":null,"in_store":false,"device_compatible":null,
                  "external_version_id":null})"));
    // The second call is answered from memory, the same.
    EXPECT_EQ(answer(lines, 3)["value"], first["value"]);

    // One run per App Store id (and one for the bundle id), all of them in the first call.
    auto runs = version_list_runs();
    EXPECT_EQ(version_list_starts(), 21u);
    EXPECT_EQ(runs.size(), 21u);
    std::size_t most = most_at_once(runs);
    EXPECT_LE(most, 8u);
    EXPECT_GE(most, 2u) << "the probes ran one at a time";
}

TEST_F(CatalogAccount, RestoreProbesOfAClientTooOldToListVersionsSaySo)
{
    records["many"] = many_versions_record();
    json apps = json::array({{{"id", "many"}, {"title", "Много"}, {"version", "1"}, {"min_ios", "1"}}});
    service.reply_json("main.php", json{{"apps", apps}}.dump());
    // The stock client before 2.2 has no list-versions: every probe would read as "not held".
    auto lines = after_sign_in({request(2, "probe_account_restore_for_app", {{"input", {{"appId", "many"}}}}),
                                request(3, "probe_account_restore_catalog")},
                               {}, "17.2", "2.1.5");
    for (int id : {2, 3}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(answer(lines, id).value("error", ""),
                  "Установленная версия ipatool слишком старая: нужна ipatool 2.3.1 или новее. Обновите ipatool и "
                  "повторите попытку.")
            << answer_text(lines, id);
    }
}

// A client that signs in again by itself rewrites `account` by truncate and write; the other
// probes of the batch then read a half written token. That is no damaged session: each such
// probe runs again alone once the batch has ended, and its second answer counts.
TEST_F(CatalogAccount, ProbesThatMeetAHalfWrittenAccountAnswerAndDiscardNothing)
{
    json versions = json::array({{{"version", "5.0"}, {"in_store", true}, {"is_latest", true},
                                  {"bundle_id", "com.race"}, {"app_store_id", "8000"}}});
    json every_id = json::array();
    for (int i = 1; i <= 8; ++i) {
        versions.push_back({{"version", "1." + std::to_string(i)}, {"bundle_id", "com.race"},
                            {"app_store_id", std::to_string(8000 + i)}, {"external_version_id", std::to_string(i)}});
        every_id.push_back(std::to_string(i));
    }
    records["race"] = {{"title", "Гонка"}, {"versions", versions}};
    json reader = {{"when", {"list-versions"}},
                   {"steps", json::array({{{"sleep_ms", 500}},
                                          {{"needs_account", true}},
                                          {{"report", {{"externalVersionIdentifiers", every_id}, {"success", true}}}}})}};
    auto lines = after_sign_in({request(2, "probe_account_restore_for_app", {{"input", {{"appId", "race"}}}}),
                                request(3, "get_auth_status")},
                               {testing::relogin_version_list_rule({"list-versions", "8001"}, every_id, 3000, "com.race"),
                                reader},
                               "17.2");
    auto probed = answer(lines, 2);
    ASSERT_TRUE(probed.value("ok", false)) << answer_text(lines, 2);
    std::vector<std::string> found;
    for (const auto& item : probed["value"]["items"])
        found.push_back(item["version"]);
    EXPECT_EQ(found, (std::vector<std::string>{"1.8", "1.7", "1.6", "1.5", "1.4", "1.3", "1.2", "1.1"}));
    EXPECT_GT(version_list_starts(), 8u) << "no probe met the half written token";
    auto status = answer(lines, 3);
    EXPECT_EQ(status["value"]["email"], "anna@x.com") << status.dump();
    EXPECT_EQ(status["value"]["accounts"][0]["session_state"], "active") << status.dump();
    EXPECT_EQ(world.session_email(world.copy_dir("anna_x_com") / "account"), "anna@x.com");
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "anna@x.com");
}

// The sample site's "Шахматы Про": archived 4.1 (the card's own) and 3.7, both under one App
// Store id, both held. Each has its external version id, by which the client downloads it, so
// 3.7 is another version of the card's app and offered as one, with its id for the job. The
// whole-catalogue probe, which excludes nothing, lists both held versions.
TEST_F(CatalogAccount, VersionsOfTheCardsOwnAppStoreIdAreOtherVersions)
{
    std::ifstream sample(testing::source_tree() / "service/sample/info/com.example.chess.json");
    records["com.example.chess"] = json::parse(sample)["data"];
    ASSERT_EQ(records["com.example.chess"]["title"], "Шахматы Про");
    json apps = json::array({{{"id", "com.example.chess"}, {"title", "Шахматы Про"}, {"version", "4.1"},
                              {"min_ios", "12.0"}}});
    service.reply_json("main.php", json{{"apps", apps}}.dump());
    auto lines = after_sign_in(
        {request(2, "resolve_catalog_install", {{"input", {{"appId", "com.example.chess"}}}}),
         request(3, "probe_account_restore_for_app", {{"input", {{"appId", "com.example.chess"}}}}),
         request(4, "probe_account_restore_catalog")},
        {list_versions_rule("1000000003", {"840000041", "840000037"})}, "17.2");
    auto resolved = answer(lines, 2);
    ASSERT_TRUE(resolved.value("ok", false)) << answer_text(lines, 2);
    EXPECT_EQ(resolved["value"]["version"], "4.1");
    EXPECT_EQ(resolved["value"]["source"], "restore");
    EXPECT_EQ(resolved["value"]["external_version_id"], "840000041");
    EXPECT_EQ(resolved["value"]["show_account_versions"], true);
    auto others = answer(lines, 3);
    ASSERT_TRUE(others.value("ok", false)) << answer_text(lines, 3);
    ASSERT_EQ(others["value"]["items"].size(), 1u) << answer_text(lines, 3);
    EXPECT_EQ(others["value"]["items"][0]["version"], "3.7");
    EXPECT_EQ(others["value"]["items"][0]["external_version_id"], "840000037");
    auto whole = answer(lines, 4);
    ASSERT_TRUE(whole.value("ok", false)) << answer_text(lines, 4);
    std::vector<std::string> held;
    for (const auto& item : whole["value"]["items"])
        held.push_back(item["version"]);
    EXPECT_EQ(held, (std::vector<std::string>{"4.1", "3.7"}));
}

TEST_F(CatalogAccount, ProbeCatalogGoesApplicationByApplication)
{
    json same_key = json::array();
    json held = json::array();
    for (int i = 0; i < 10; ++i) {
        same_key.push_back({{"version", "2." + std::to_string(i)}, {"bundle_id", "com.zeta"}, {"app_store_id", "7000"},
                            {"external_version_id", std::to_string(70 + i)}});
        held.push_back(std::to_string(70 + i));
    }
    records["zeta"] = {{"title", "Zeta record"}, {"versions", same_key}};
    records["alpha"] = json::parse(R"({"versions":[
        {"version":"5.0","in_store":true,"bundle_id":"com.alpha","app_store_id":"8000"},
        {"version":"1.0","bundle_id":"com.alpha","app_store_id":"8001","min_ios":"15"},
        {"version":"0.5","bundle_id":"com.alpha","app_store_id":"8002"}]})");
    records["bank"] = json::parse(R"({"versions":[
        {"version":"3.0","bundle_id":"com.bank","app_store_id":"8101","min_ios":" "},
        {"version":"9.9"}]})");
    service.reply_json("main.php", R"({"apps":[{"id":"bank","title":"Банк","version":"1","min_ios":"1"},
        {"id":7,"title":"Number"},{"id":"  ","title":"Blank"},{"id":"alpha","name":"alpha","version":"1","min_ios":"1"},
        {"id":"zeta","title":"Zeta","version":"1","min_ios":"1"}]})");
    auto lines = after_sign_in({request(2, "probe_account_restore_catalog"), request(3, "probe_account_restore_catalog")},
                               {list_versions_rule("7000", held, 200), list_versions_rule("8001", {"x"}, 100),
                                failing_rule({"list-versions", "8002"}, "license is required"),
                                list_versions_rule("8101", {"y"}, 100)},
                               std::nullopt);
    auto first = answer(lines, 2);
    ASSERT_TRUE(first.value("ok", false)) << answer_text(lines, 2);
    // No iPhone: no iOS, no verdicts; so by title in byte order, then by version downwards.
    // The in-store version is never among them; an archived-only application's primary is.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& item : first["value"]["items"])
        rows.emplace_back(item["app_title"], item["version"]);
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 9; i >= 0; --i)
        expected.emplace_back("Zeta", "2." + std::to_string(i));
    expected.emplace_back("alpha", "1.0");
    expected.emplace_back("Банк", "3.0");
    EXPECT_EQ(rows, expected);
    std::string text = answer_text(lines, 2);
    EXPECT_EQ(text.rfind(R"({"id":2,"ok":true,"value":{"device_ios":null,"items":[)", 0), 0u) << text;
    EXPECT_NE(text.find(R"({"app_id":"bank","app_title":"Банк","title":"Приложение","version":"3.0",)"
                        R"("bundle_id":"com.bank","app_store_id":"8101","min_ios":null,"icon_url":null,)"
                        R"("in_store":false,"device_compatible":null,"external_version_id":null}]}})"),
              std::string::npos)
        << text;
    EXPECT_EQ(answer(lines, 3)["value"], first["value"]);

    // Ten entries under one key share its one version list.
    auto runs = version_list_runs();
    std::vector<json> zeta, others;
    for (const auto& run : runs)
        (run["args"].back() == "7000" ? zeta : others).push_back(run);
    EXPECT_EQ(zeta.size(), 1u);
    EXPECT_EQ(others.size(), 3u);
    EXPECT_EQ(version_list_starts(), runs.size()) << "the second call ran the client";
    EXPECT_LE(most_at_once(runs), 8u);
    // Applications one after another, in catalogue order: bank, alpha, zeta.
    auto runs_of = [&runs](const std::string& id) {
        std::vector<json> of;
        for (const auto& run : runs) {
            if (run["args"].back() == id)
                of.push_back(run);
        }
        return of;
    };
    auto bank = runs_of("8101");
    auto alpha = runs_of("8001");
    auto alpha_failed = runs_of("8002");
    ASSERT_EQ(bank.size(), 1u);
    ASSERT_EQ(alpha.size(), 1u);
    ASSERT_EQ(alpha_failed.size(), 1u);
    std::int64_t alpha_start = std::min(alpha[0]["start_us"].get<std::int64_t>(), alpha_failed[0]["start_us"].get<std::int64_t>());
    std::int64_t alpha_end = std::max(alpha[0]["end_us"].get<std::int64_t>(), alpha_failed[0]["end_us"].get<std::int64_t>());
    EXPECT_LE(bank[0]["end_us"].get<std::int64_t>(), alpha_start);
    for (const auto& run : zeta)
        EXPECT_LE(alpha_end, run["start_us"].get<std::int64_t>());
}

TEST_F(CatalogAccount, ProbeCatalogFailsWhenOneApplicationHasNoVersions)
{
    records["good"] = json::parse(R"({"versions":[{"version":"1.0","bundle_id":"com.good","app_store_id":"1"}]})");
    records["empty"] = json::parse(R"({"title":"Пусто","versions":[]})");
    service.reply_json("main.php", R"([{"id":"good","version":"1","min_ios":"1"},{"id":"empty","version":"1","min_ios":"1"}])");
    auto lines = after_sign_in({request(2, "probe_account_restore_catalog")}, {list_versions_rule("1", {"z"})}, "17.2");
    EXPECT_EQ(answer_text(lines, 2), R"({"id":2,"ok":false,"error":"В каталоге нет версий для установки"})");
}

}  // namespace
}  // namespace dravin
