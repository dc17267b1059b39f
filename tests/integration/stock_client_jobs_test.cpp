// Catalogue jobs through dravin-headless against stand-ins that speak as the stock tools do:
// the App Store client's text-mode log lines and failure texts, its parser's refusals, its
// file names, and ideviceinstaller's install steps. Each scenario with detailed errors off
// and on.

#include "fakes/ipa_builder.h"
#include "integration/account_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::failing_rule;
using testing::login_success_rule;
using testing::request;

constexpr const char* purchases_text = "Приложение не найдено в покупках этого Apple ID.";
// Used only to check that it is absent: "app not found" from the store must not be taken for a
// phone that was not found.
constexpr const char* device_text =
    "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";

// Tests that leave in_store true also script the purchase; those that pass false script the
// download alone.
json app_input(bool in_store = true)
{
    return {{"title", "Игра"},      {"bundle_id", "com.example.app"}, {"app_store_id", "12345"},
            {"in_store", in_store}, {"min_ios", "15.0"},              {"version", "1.0"}};
}

json device_rules()
{
    // The ideviceinfo rule without "when" answers the calls that the -q rule does not cover. The
    // installer needs a -h answer besides -i, with the options listed as the tool prints them.
    // json::array is spelled out so that a list with a single entry stays an array under the brace
    // rules of nlohmann::json.
    return {
        {"ideviceinfo", json::array({{{"when", {"-q"}}, {"steps", json::array({{{"out", "85"}}})}},
                                     {{"steps", json::array({{{"out", "ProductVersion: 17.2"}},
                                                             {{"out", "UniqueDeviceID: 00008030-AA"}}})}}})},
        {"ideviceinstaller",
         json::array({{{"when", {"-h"}}, {"steps", json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}},
                                                                 {{"out", "  -i, --install ARCHIVE"}},
                                                                 {{"out", "  -l, --list-apps"}}})}},
                      {{"when", {"-i"}},
                       {"steps", json::array({{{"out", "Install: CreatingStagingDirectory (5%)"}},
                                              {{"out", "Install: CopyingApplication (40%)"}},
                                              {{"out", "Install: VerifyingApplication (70%)"}},
                                              {{"out", "Install: Complete"}}})}}})},
    };
}

// The client's rules for the job, after the session check of the signed-in account.
json job_script(std::vector<json> client_rules, const std::string& client_version = "2.7.0")
{
    json script = client_script(std::move(client_rules));
    script["ipatool_version"] = client_version;
    // update adds the device tools as further top-level keys and would replace a key of the same
    // name, so client rules and device rules must not share one.
    script.update(device_rules());
    return script;
}

// Every test runs once for each value of the parameter, each time with a new fixture, so the two
// modes share no files.
class StockClientJobs : public ::testing::TestWithParam<bool> {
protected:
    StockClientJobs()
    {
        // The setting has to be on disk before the first start, as the program reads it from
        // there.
        world.write_settings(GetParam());
        // This only puts the tools in place. What they answer comes with the script of each run.
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            world.tools().install(tool);
    }
    bool detailed() const { return GetParam(); }

    // Signs in, runs `requests` in a second start, then asks the status in a third; answers
    // the events of the second start and the status answer.
    std::pair<std::vector<json>, json> run_after_sign_in(const std::string& job_request, json script)
    {
        // Uses the fixture's own harness. The static form below takes any harness, so that a test
        // with several cases can give each one its own.
        return run_after_sign_in(world, job_request, std::move(script));
    }
    static std::pair<std::vector<json>, json> run_after_sign_in(AccountHarness& in, const std::string& job_request,
                                                               json script)
    {
        std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
        // Each entry is one start, with its requests and its script. The login runs under a script
        // of its own, so the failing rules of the job cannot spoil the sign-in. The status is
        // asked in a new process, so it shows what was saved and not what the job's process still
        // held in memory.
        auto runs = in.run({{{login}, client_script({login_success_rule({"auth", "login"})})},
                            {{job_request}, std::move(script)},
                            {{request(3, "get_auth_status")}, std::nullopt}});
        EXPECT_EQ(runs.size(), 3u);
        // Answers are looked up by request id. Without a successful login the errors of the job
        // would say nothing about the scenario.
        EXPECT_EQ(runs.at(0)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
        std::vector<json> events;
        // Start 1 counts from 0, so it is the job's. The printed lines mix answers and events;
        // only install-progress payloads are kept, in the order printed, which makes the last one
        // the job's final state.
        for (const auto& line : in.printed_lines(1)) {
            auto value = json::parse(line);
            if (value.value("event", "") == "install-progress")
                events.push_back(value["payload"]);
        }
        return {events, runs.at(2)[3]};
    }
    static std::string final_error(const std::vector<json>& events)
    {
        // Covers a job that sent no events and one whose last event has a null error. Both give a
        // text that no expected message equals.
        if (events.empty() || !events.back()["error"].is_string())
            return "<no error>";
        return events.back()["error"];
    }

    AccountHarness world;
};

// The names end in On or Off instead of 0 or 1, so a failure shows its mode.
INSTANTIATE_TEST_SUITE_P(DetailedErrors, StockClientJobs, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_P(StockClientJobs, InstallMessagesHoldNoLogLinesAndNoDownloadTextWhileInstalling)
{
    auto [events, status] = run_after_sign_in(
        request(2, "enqueue_catalog_install", {{"input", app_input()}}),
        job_script({testing::purchase_rule(), testing::download_rule("com.example.app", "12345")}));
    // Has to stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["message"], "Установка завершена") << events.back().dump();
    // Records that an install event came at all. Without it the check inside the loop would also
    // pass for a job that never reached the install phase.
    bool installing = false;
    for (const auto& event : events) {
        std::string message = event["message"];
        // A level mark, a key=value field and the escape character of terminal colours are traces
        // of the client's text log, which must not reach the message shown to the user.
        EXPECT_EQ(message.find("INF"), std::string::npos) << message;
        EXPECT_EQ(message.find("success="), std::string::npos) << message;
        EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
        if (event["phase"] == "install") {
            installing = true;
            EXPECT_EQ(message.find("Загрузка IPA"), std::string::npos) << message;
        }
    }
    EXPECT_TRUE(installing);
    // The stock client names a download by id "<id>_<version>.ipa".
    EXPECT_TRUE(fs::exists(world.harness().data_dir() / "downloads" / "12345_1.0.ipa"));
    EXPECT_TRUE(world.client_never_reached_a_bus());
}

TEST_P(StockClientJobs, AnUnownedAppFailsWithThePurchasesText)
{
    // Purchase, version list and download are all scripted, so the job can go through its
    // attempts: the purchase is refused, the list is empty, and the download is refused for the
    // same reason.
    const std::string unowned = "failed to purchase app: license is required";
    auto [events, status] = run_after_sign_in(
        request(2, "enqueue_catalog_export", {{"input", app_input()}}),
        job_script({failing_rule({"purchase"}, unowned), testing::version_list_rule({"list-versions"}, {}),
                    failing_rule({"download"}, "failed to download file: license is required")}));
    std::string error = final_error(events);
    // With details on, the text holds the tool's words under a heading for the -b attempt. With
    // details off, only the one sentence is left.
    if (detailed()) {
        EXPECT_NE(error.find("license is required"), std::string::npos) << error;
        EXPECT_NE(error.find("Попытка -b com.example.app:"), std::string::npos) << error;
    } else {
        EXPECT_EQ(error, purchases_text);
    }
    EXPECT_EQ(error.find("Попытка -i"), std::string::npos) << "the refused -i attempt says nothing: " << error;
}

TEST_P(StockClientJobs, AnAppMissingFromTheStoreIsNoMissingIphone)
{
    auto [events, status] =
        run_after_sign_in(request(2, "enqueue_catalog_export", {{"input", app_input(false)}}),
                          job_script({failing_rule({"download"}, "failed to lookup app: app not found")}));
    // The device text is wrong in both modes, so it is checked before the mode is asked. The exact
    // sentence belongs to the short mode alone.
    std::string error = final_error(events);
    EXPECT_EQ(error.find(device_text), std::string::npos) << error;
    if (!detailed())
        EXPECT_EQ(error, "Не удалось скачать «Игра» из покупок Apple ID. Повторите попытку позже.");
}

TEST_P(StockClientJobs, AMissingSessionAsksForASignInAndKeepsTheActiveAccount)
{
    auto [events, status] = run_after_sign_in(
        request(2, "enqueue_catalog_export", {{"input", app_input(false)}}),
        job_script({failing_rule(
            {"download"}, "failed to get account: failed to get item: The specified item could not be found in the keyring")}));
    // The tool reports a missing keyring item. The user should read that as a sign-in to repeat,
    // not as a damaged store.
    std::string error = final_error(events);
    if (!detailed())
        EXPECT_EQ(error, "Сессия Apple ID устарела. Войдите в аккаунт снова.");
    // This comes from the third start: the failed job neither signed the account out nor dropped
    // its saved copy.
    EXPECT_EQ(status["value"]["email"], "anna@x.com") << status.dump();
    ASSERT_EQ(status["value"]["accounts"].size(), 1u);
    EXPECT_EQ(status["value"]["accounts"][0]["session_saved"], true);
    EXPECT_TRUE(fs::exists(world.copy_dir("anna_x_com") / "account"));
}

TEST_P(StockClientJobs, AClientTooOldForTheVersionListIsNamed)
{
    // It names a release new enough, but its parser knows no list-versions.
    json script = job_script({testing::version_answer_rule(json::array({{{"out", "ipatool version 2.7.0"}}})),
                              failing_rule({"purchase", "-b"}, "failed to purchase app: boom")},
                             "2.1.5");
    auto [events, status] =
        run_after_sign_in(request(2, "enqueue_catalog_export", {{"input", app_input()}}), std::move(script));
    std::string error = final_error(events);
    // Only the start is compared, so the check holds in both modes, whatever details follow.
    EXPECT_TRUE(error.starts_with("Установленная версия ipatool слишком старая: нужна ipatool 2.3.1 или новее."))
        << error;
    // The job must end there, without trying a download by some other way.
    EXPECT_TRUE(world.client_calls({"download"}).empty());
}

// What a store call's own failures say; none of them costs the account its session.
TEST_P(StockClientJobs, StoreCallFailuresAreToldAndTheAccountIsKept)
{
    const std::string session_text = "Сессия Apple ID устарела. Войдите в аккаунт снова.";
    const std::string rate_text =
        "Apple временно ограничивает число запросов. Подождите несколько минут и повторите попытку.";
    const std::string free_text =
        "Dravin устанавливает только бесплатные приложения Apple ID: это приложение платное или требует подписки.";
    const std::string damaged_text =
        "Сессия ipatool повреждена или сменился ключ шифрования. Выйдите из аккаунта на странице «Аккаунт» и войдите "
        "снова — Dravin сбросит локальные ключи Apple ID.";
    const std::string half_token =
        "failed to get account: failed to get item: jwt.DecodeBytes() expects token of 3 or 5 parts, but was given: 3 "
        "parts";
    // With details on, tool_text has to occur somewhere in the error; with details off, the error
    // has to equal want in full.
    struct Case {
        const char* name;
        bool in_store;
        std::vector<json> rules;
        std::string tool_text;
        std::string want;
    };
    // The first three cases fail in the re-login that a download sets off, the next two in the
    // purchase, and the last in reading the account. The two purchase cases keep the heading of
    // the -b attempt even in the short mode, so want includes it. For the rate limit only "HTTP
    // 429" is looked for in the detailed text.
    const Case cases[] = {
        {"the re-login's token expired", false,
         {testing::relogin_failing_rule({"download"}, "password token is expired")}, "password token is expired",
         session_text},
        {"the re-login needs a code", false, {testing::relogin_failing_rule({"download"}, "auth code is required")},
         "auth code is required", session_text},
        {"rate limited", false,
         {testing::relogin_failing_rule({"download"}, "rate limited by Apple (HTTP 429): too many requests")},
         "HTTP 429", rate_text},
        {"a paid app", true,
         {failing_rule({"purchase"}, "purchasing paid apps is not supported"),
          testing::version_list_rule({"list-versions"}, {})},
         "purchasing paid apps is not supported", "Попытка -b com.example.app:\n" + free_text},
        {"a subscription", true,
         {failing_rule({"purchase"}, "failed to purchase item with param 'STDQ': subscription required"),
          testing::version_list_rule({"list-versions"}, {})},
         "subscription required", "Попытка -b com.example.app:\n" + free_text},
        // Another run's half written account: the session, asked again, is sound.
        {"a token caught half written", false, {failing_rule({"download"}, half_token)}, "jwt.DecodeBytes()",
         damaged_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A harness for each case, so that no session or setting carries over from the case
        // before. The fixture's constructor prepared only its own, so the settings are written
        // again here. The device tools are not installed, since these jobs are exports.
        AccountHarness fresh;
        fresh.write_settings(detailed());
        auto [events, status] = run_after_sign_in(
            fresh, request(2, "enqueue_catalog_export", {{"input", app_input(c.in_store)}}), job_script(c.rules));
        std::string error = final_error(events);
        if (detailed())
            EXPECT_NE(error.find(c.tool_text), std::string::npos) << error;
        else
            EXPECT_EQ(error, c.want);
        EXPECT_EQ(status["value"]["email"], "anna@x.com") << status.dump();
        ASSERT_EQ(status["value"]["accounts"].size(), 1u);
        EXPECT_EQ(status["value"]["accounts"][0]["session_saved"], true);
        // The session is looked at in both places, the saved copy of the account and the client's
        // own folder. Losing either one would cost the user a sign-in.
        EXPECT_EQ(fresh.session_email(fresh.copy_dir("anna_x_com") / "account"), "anna@x.com");
        EXPECT_EQ(fresh.session_email(fresh.client_dir() / "account"), "anna@x.com");
    }
}

bool holds_licence(const fs::path& ipa)
{
    // A search of the raw bytes is enough, because a zip archive stores entry names uncompressed
    // even when the contents are packed.
    std::string bytes = AccountHarness::read(ipa);
    return bytes.find("Payload/App.app/SC_Info/App.sinf") != std::string::npos;
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    // With the error code a folder that does not exist gives an empty list instead of an
    // exception, and an error on the way ends the loop.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// The client wrote the .ipa but had not added its licence, and left a .tmp it would resume.
TEST_P(StockClientJobs, ACachedIpaWithoutItsLicenceIsDownloadedAgain)
{
    const fs::path downloads = world.harness().data_dir() / "downloads";
    fs::create_directories(downloads);
    // The name is the one the job's own download would get, from id 12345 and version 1.0, so the
    // job meets this file as its cached copy.
    ASSERT_TRUE(testing::write_zip(downloads / "12345_1.0.ipa",
                                   testing::app_ipa("App", {{"CFBundleIdentifier", "com.example.app"}},
                                                    testing::PlistFormat::Xml, false)));
    AccountHarness::write(downloads / "12345_1.0.ipa.tmp", "bytes of an earlier run");
    auto [events, status] =
        run_after_sign_in(request(2, "enqueue_catalog_export", {{"input", app_input(false)}}),
                          job_script({testing::download_rule("com.example.app", "12345")}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "done") << events.back().dump();
    // Exactly one call: the incomplete file was not reused, and the download was not repeated.
    EXPECT_EQ(world.client_calls({"download"}).size(), 1u);
    // The whole folder is compared, so a .tmp that stayed behind would fail here too.
    EXPECT_EQ(names_in(downloads), std::vector<std::string>{"12345_1.0.ipa"});
    EXPECT_TRUE(holds_licence(downloads / "12345_1.0.ipa"));
}

TEST_P(StockClientJobs, ACancelledDownloadLeavesNothingToResume)
{
    std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
    // The sign-in has a run of its own, which ends before the live program starts over the same
    // folders.
    world.run({{{login}, client_script({login_success_rule({"auth", "login"})})}});
    // The live program is not started through world.run, so its script has to be put in place by
    // hand first.
    world.tools().script(job_script({testing::download_rule("com.example.app", "12345", "1.0", 30000)}));
    const fs::path downloads = world.harness().data_dir() / "downloads";

    testing::LiveOptions options;
    options.launcher = {keyring_session_launcher(world.harness().root() / "keyring").string()};
    testing::LiveHeadless live(world.harness(), options);
    live.send(request(2, "enqueue_catalog_export", {{"input", app_input(false)}}));
    auto queued = live.wait_answer(2);
    // The answer to the enqueue comes while the job is still going, and its value is the job id
    // needed to follow and cancel it.
    ASSERT_TRUE(queued && (*queued)["ok"] == true) << (queued ? queued->dump() : "no answer");
    std::string job = (*queued)["value"];
    // The cancel has to meet a download that has already written something. Sent earlier, it could
    // find an empty folder and the test would prove nothing.
    ASSERT_TRUE(testing::appears_within(downloads / "12345_1.0.ipa.tmp", std::chrono::seconds(60)));
    live.send(request(3, "cancel_install_job", {{"jobId", job}}));
    // The run's own end, after the card showed the cancel.
    ASSERT_TRUE(live.wait_progress(job, "message", "Загрузка отменена"));
    // Looked at only after the final message, since files may still be there while the run is
    // ending. Neither the .tmp nor an .ipa may remain.
    EXPECT_EQ(names_in(downloads), std::vector<std::string>{});
    EXPECT_EQ(live.finish(), 0);
}

}  // namespace
}  // namespace dravin
