/*
 * Runs download_ipa from start to answer against a scripted ipatool and checks what it asked the
 * client for, what it answered and what it left on disk. A script is a list of rules, each tying
 * arguments to output steps and an exit code; the helpers below build them. For an app in the
 * store the run goes through purchase, then the version list if the purchase failed, then the
 * download; an app marked as not in the store goes straight to the download. Before any of this a
 * fitting IPA already on disk may be taken instead. Tests that want only the download part
 * therefore pass in_store as false.
 */
#include "jobs/ipa_download.h"

#include "fakes/ipa_builder.h"
#include "fakes/process_stat.h"
#include "jobs/ipa_origins.h"
#include "jobs_world.h"
#include "tools/tool_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

constexpr const char* bundle = "com.example.app";
const std::string general_failure =
    "ipatool завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.";
const std::string expired = "Сессия Apple ID устарела. Войдите в аккаунт снова.";
const std::string not_purchased = "Приложение не найдено в покупках этого Apple ID.";

// The version is the one writes_ipa puts into its file, so a test that wants a mismatch has to
// change one of the two.
CatalogInstallInput app(std::optional<std::string> app_store_id = "12345", bool in_store = true)
{
    return CatalogInstallInput{
        .title = "Игра",
        .bundle_id = bundle,
        .app_store_id = std::move(app_store_id),
        .in_store = in_store,
        .min_ios = std::nullopt,
        .version = "1.0",
    };
}

// The braces make a JSON object, because each inner pair starts with a string. One more level of
// braces, as in {{{"fail", output}}}, makes an array holding one object, which is the form the
// steps need.
json rule(std::vector<std::string> when, json steps, int exit_code)
{
    return {{"when", std::move(when)}, {"steps", std::move(steps)}, {"exit", exit_code}};
}
// One error event of the client, as the stock one prints it on standard error, and exit 1.
json fails_with(std::vector<std::string> when, const char* output) { return rule(std::move(when), {{{"fail", output}}}, 1); }
// The empty list is spelled json::array() because empty braces would give a JSON null.
json succeeds(std::vector<std::string> when) { return rule(std::move(when), json::array(), 0); }

// The client writes the app's IPA where "-o" points, as the real one names it.
json writes_ipa(json before = json::array())
{
    before.push_back({{"write_ipa", "{arg:-o}/com.example.app_12345_1.0.ipa"},
                      {"info", {{"CFBundleIdentifier", bundle}, {"CFBundleShortVersionString", "1.0"}}}});
    return before;
}
// The ids are pasted in as JSON text, so the caller writes the whole array: "[]" for no versions,
// or R"(["1"])" for one.
json version_list(const char* ids) { return {{{"out", std::string(R"({"success":true,"externalVersionIdentifiers":)") + ids + "}"}}}; }

// The arguments after the keychain passphrase: what the run asked for.
Calls commands(const Calls& calls)
{
    Calls trimmed;
    for (const auto& call : calls) {
        auto key = std::find(call.begin(), call.end(), "--keychain-passphrase");
        // Skips the flag and its value. A call without the flag is kept whole.
        trimmed.emplace_back(key == call.end() ? call.begin() : key + 2, call.end());
    }
    return trimmed;
}

TEST(DownloadIpa, PurchaseRoads)
{
    struct Case {
        const char* name;
        std::optional<std::string> app_store_id;
        bool detailed = false;
        json script;
        Calls want_commands;  // "-o" and the folder are left out of the download's line
        std::optional<std::string> want_failure;  // none: the IPA is the answer
    };
    // A failed purchase does not settle the matter alone. After "session expired" the version list
    // decides: an empty list ends the run with that refusal, while ["1"] lets the download go
    // ahead. After "boom", which says nothing specific, even an empty list leads on to the
    // download. Only "account not in store" stops the run at the first attempt, with no second
    // purchase and no listing.
    const Case cases[] = {
        // No 2.x client has "purchase -i": its parser refuses the second attempt.
        {"the refused -i attempt leaves the by-bundle failure to decide", "12345", false,
         {fails_with({"purchase", "-b"}, "boom"), rule({"list-versions"}, version_list("[]"), 0),
          rule({"download"}, writes_ipa(), 0)},
         {{"purchase", "-b", bundle}, {"purchase", "-i", "12345"}, {"list-versions", "--format", "json", "-i", "12345"},
          {"download", "-i", "12345", "--purchase"}},
         std::nullopt},
        {"the first success ends the purchase", "12345", false,
         {succeeds({"purchase"}), rule({"download"}, writes_ipa(), 0)},
         {{"purchase", "-b", bundle}, {"download", "-i", "12345", "--purchase"}},
         std::nullopt},
        {"an Apple ID that cannot buy stops at once", "12345", false,
         {fails_with({"purchase"}, "failed: account not in store")},
         {{"purchase", "-b", bundle}},
         store_account_not_ready_text},
        {"a specific refusal after an empty version list is the answer", "12345", false,
         {fails_with({"purchase"}, "session expired"), rule({"list-versions"}, version_list("[]"), 0)},
         {{"purchase", "-b", bundle}, {"purchase", "-i", "12345"}, {"list-versions", "--format", "json", "-i", "12345"}},
         "Попытка -b com.example.app:\n" + expired},
        {"not in the purchases: the download is tried all the same", "12345", false,
         {fails_with({"purchase"}, "license not found"), fails_with({"list-versions"}, "boom"),
          rule({"download"}, writes_ipa(), 0)},
         {{"purchase", "-b", bundle}, {"purchase", "-i", "12345"}, {"list-versions", "--format", "json", "-i", "12345"},
          {"download", "-i", "12345", "--purchase"}},
         std::nullopt},
        {"a listed version lets the download run, its failure stays plain", "12345", false,
         {fails_with({"purchase"}, "session expired"), rule({"list-versions"}, version_list(R"(["1"])"), 0),
          fails_with({"download"}, "boom")},
         {{"purchase", "-b", bundle}, {"purchase", "-i", "12345"}, {"list-versions", "--format", "json", "-i", "12345"},
          {"download", "-i", "12345", "--purchase"}},
         "Не удалось скачать «Игра» из покупок Apple ID. Повторите попытку позже."},
        {"an id that is not digits goes by bundle id everywhere", "id12345", false,
         {fails_with({"purchase"}, "boom"), rule({"list-versions"}, version_list(R"(["1"])"), 0),
          rule({"download"}, writes_ipa(), 0)},
         {{"purchase", "-b", bundle}, {"list-versions", "--format", "json", "-b", bundle},
          {"download", "-b", bundle, "--purchase"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::JobsWorld world;
        world.detailed_errors(c.detailed);
        world.tools.script({{"ipatool", c.script}});
        auto result = world.await(download_ipa(world.services, world.state, world.job_id, app(c.app_store_id), 0, 85));
        auto ran = commands(world.ipatool_calls());
        for (auto& call : ran) {
            if (!call.empty() && call[0] == "download") {
                // The folder is known only once the world exists, so it cannot stand in the table.
                // It is checked here and then cut out, which leaves a line that can be compared
                // with the expected one.
                auto out = std::find(call.begin(), call.end(), "-o");
                ASSERT_NE(out, call.end());
                EXPECT_EQ(fs::path(*(out + 1)), world.downloads());
                call.erase(out, out + 2);
            }
        }
        // Compares the whole sequence, so an extra, missing or reordered client call fails the
        // case even if the answer is right.
        EXPECT_EQ(ran, c.want_commands);
        if (c.want_failure) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error_text(), *c.want_failure);
        } else {
            ASSERT_TRUE(result.ok()) << result.error_text();
            EXPECT_EQ(result->parent_path(), world.downloads());
        }
        auto messages = world.progress_messages();
        ASSERT_FALSE(messages.empty());
        // The first event names the purchase in every case, also where the run ends right after
        // it.
        EXPECT_EQ(messages.front(), "Привязка приложения к Apple ID");
        EXPECT_EQ(world.progress().front()["phase"], "purchase");
    }
}

TEST(DownloadIpa, DetailedFailureCarriesThePurchaseAttempts)
{
    testing::JobsWorld world;
    world.detailed_errors(true);
    world.tools.script({{"ipatool",
                           {fails_with({"purchase"}, "session expired"), rule({"list-versions"}, version_list("[]"), 0),
                            fails_with({"download"}, "boom")}}});
    // The app is in the store by default, so the purchase attempts are made and there is something
    // to carry.
    auto result = world.await(download_ipa(world.services, world.state, world.job_id, app(), 0, 85));
    ASSERT_FALSE(result.ok());
    const std::string& text = result.error_text();
    // Position 0 means that the text opens with the client's failure; the attempts follow under
    // their own heading after a blank line.
    EXPECT_EQ(text.find("ipatool завершился с ошибкой (код 1)."), 0u) << text;
    auto attempts = text.find("\n\nПредыдущие попытки покупки:\nПопытка -b com.example.app:\n");
    ASSERT_NE(attempts, std::string::npos) << text;
    // The parser's refusal of "purchase -i" says nothing of the app.
    EXPECT_EQ(text.find("Попытка -i 12345"), std::string::npos) << text;
}

// A client without list-versions is named as too old, not taken for an app the Apple ID
// does not hold; nothing is stored for the app.
TEST(DownloadIpa, AClientTooOldForTheVersionListSaysSo)
{
    for (bool detailed : {false, true}) {
        SCOPED_TRACE(detailed ? "detailed" : "plain");
        testing::JobsWorld world;
        world.detailed_errors(detailed);
        // There is no rule for list-versions here, and the client gives its version as 2.1.5. Only
        // the purchase by bundle id has a scripted failure.
        world.tools.script({{"ipatool", {fails_with({"purchase", "-b"}, "boom")}}, {"ipatool_version", "2.1.5"}});
        auto result = world.await(download_ipa(world.services, world.state, world.job_id, app(), 0, 85));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error_text().starts_with(old_client_text)) << result.error_text();
        // A stored list would answer for this app in later jobs without asking the client, so a
        // failure that comes from the client's age must not be kept as one.
        EXPECT_TRUE(world.state.app_key_cache->with([](auto& cache) { return cache.empty(); }));
        int downloads = 0;
        // The comparison counts as 0 or 1, so the sum is the number of downloads started.
        for (const auto& call : commands(world.ipatool_calls()))
            downloads += call[0] == "download";
        EXPECT_EQ(downloads, 0);
    }
}

TEST(DownloadIpa, StoredVersionAnswerSparesTheListing)
{
    testing::JobsWorld world;
    world.tools.script({{"ipatool", {fails_with({"purchase"}, "session expired"),
                                       rule({"list-versions"}, version_list(R"(["1"])"), 0),
                                       rule({"download"}, writes_ipa(), 0)}}});
    auto input = app();
    ASSERT_TRUE(world.await(download_ipa(world.services, world.state, world.job_id, input, 0, 85)).ok());
    // The list is stored under the App Store id alone.
    EXPECT_EQ(world.state.app_key_cache->with([](auto& cache) { return cache.at("12345"); }),
              AccountVersionList(std::vector<std::string>{"1"}));
    // With the folder empty, the second run cannot be answered from a file on disk and has to go
    // through the purchase again.
    for (const auto& ipa : fs::directory_iterator(world.downloads()))
        fs::remove(ipa.path());
    input.version = "2.0";  // the key carries no version
    ASSERT_TRUE(world.await(download_ipa(world.services, world.state, world.job_id, input, 0, 85)).ok());
    // Counted over both runs: the first one lists and stores, the second finds the stored answer.
    int listings = 0;
    for (const auto& call : commands(world.ipatool_calls()))
        listings += call[0] == "list-versions";
    EXPECT_EQ(listings, 1);
}

TEST(DownloadIpa, CompleteIpaIsReusedAndACutOneIsNot)
{
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "cut off");
        testing::JobsWorld world;
        world.tools.script({{"ipatool", {rule({"download"}, writes_ipa(), 0)}}});
        fs::create_directories(world.downloads());
        // The name holds neither the bundle id nor the version, so the file can be recognised only
        // by the Info.plist values inside it.
        auto old_ipa = world.downloads() / "Old.ipa";
        ASSERT_TRUE(testing::write_zip(old_ipa, testing::app_ipa("X", {{"CFBundleIdentifier", bundle},
                                                                        {"CFBundleShortVersionString", "1.0"}})));
        if (!complete)
            fs::resize_file(old_ipa, fs::file_size(old_ipa) - 30);
        // Not in the store, so a client call in this test can only come from the download itself.
        auto result = world.await(download_ipa(world.services, world.state, world.job_id, app("12345", false), 0, 85));
        ASSERT_TRUE(result.ok()) << result.error_text();
        if (complete) {
            EXPECT_EQ(*result, old_ipa);
            EXPECT_TRUE(world.ipatool_calls().empty());
            // Reuse sends one event, which puts the job straight at the end of its 0 to 85 range.
            ASSERT_EQ(world.progress().size(), 1u);
            EXPECT_EQ(world.progress()[0]["message"], "Загрузка IPA… 100%");
            EXPECT_EQ(world.progress()[0]["percent"], 85.0);
            EXPECT_EQ(world.progress()[0]["phase"], "download");
        } else {
            EXPECT_NE(*result, old_ipa);
            ASSERT_EQ(world.ipatool_calls().size(), 1u);
        }
    }
}

// A job that names a version takes a cached IPA only of that version, and one that names only
// an external version id cannot tell a file's id: it downloads. A job for the App Store's
// current version (no external id) takes only a file that was downloaded as the current
// version, or one of unknown origin.
TEST(DownloadIpa, ReuseTakesOnlyTheVersionAsked)
{
    // How the cached file is recorded: Unknown has no record, Current has one without an external
    // id, Picked has one with the id "870", and UnreadableRecords has a records file that does not
    // parse.
    enum class Origin { Unknown, Current, Picked, UnreadableRecords };
    struct Case {
        const char* name;
        std::optional<std::string> version;
        std::optional<std::string> external_version_id;
        Origin origin;
        bool reused;
    };
    // The version inside the file decides first, and the recorded origin matters when no external
    // id is asked for. A job for version 0.9 and id "880" takes the file recorded with "870",
    // because the version fits; a job for 0.9 without an id refuses that same file, because it was
    // not downloaded as the current version.
    const Case cases[] = {
        {"any version", std::nullopt, std::nullopt, Origin::Unknown, true},
        {"a blank version is none", "  ", std::nullopt, Origin::Unknown, true},
        {"the cached version", "0.9", std::nullopt, Origin::Unknown, true},
        {"another version", "1.0", std::nullopt, Origin::Unknown, false},
        {"the cached version by id and version", "0.9", "880", Origin::Unknown, true},
        {"another version by id and version", "1.0", "880", Origin::Unknown, false},
        {"an id alone", std::nullopt, "880", Origin::Unknown, false},
        {"the current version from a current download", std::nullopt, std::nullopt, Origin::Current, true},
        {"the current version not from a picked download", std::nullopt, std::nullopt, Origin::Picked, false},
        {"its version number not from a picked download", "0.9", std::nullopt, Origin::Picked, false},
        {"a picked version from another picked download", "0.9", "880", Origin::Picked, true},
        {"records that cannot be read count as current", std::nullopt, std::nullopt, Origin::UnreadableRecords, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::JobsWorld world;
        world.tools.script({{"ipatool", {rule({"download"}, writes_ipa(), 0)}}});
        fs::create_directories(world.downloads());
        // Its name differs from the one the scripted client writes, so a new download lands beside
        // it and the two can be told apart.
        auto cached = world.downloads() / "com.example.app_12345_0.9.ipa";
        ASSERT_TRUE(testing::write_zip(cached, testing::app_ipa("X", {{"CFBundleIdentifier", bundle},
                                                                      {"CFBundleShortVersionString", "0.9"}})));
        if (c.origin == Origin::Current || c.origin == Origin::Picked) {
            // An empty id is what marks a file as downloaded as the current version.
            auto picked = c.origin == Origin::Picked ? std::optional<std::string>("870") : std::nullopt;
            ASSERT_TRUE(record_ipa_origin(world.services, cached, picked).ok());
        }
        // The JSON breaks off in the middle of a record, so the file exists but cannot be parsed.
        // The run must go on as if the origin were unknown.
        if (c.origin == Origin::UnreadableRecords)
            std::ofstream(world.environment.data / ipa_origins_file_name) << R"({"ipa_origins":[{"path":)";
        CatalogInstallInput input = app("12345", false);
        input.version = c.version;
        input.external_version_id = c.external_version_id;
        auto result = world.await(download_ipa(world.services, world.state, world.job_id, input, 0, 92));
        ASSERT_TRUE(result.ok()) << result.error_text();
        // Holds for reused and refused files alike: a file that does not fit this job may still
        // fit another.
        EXPECT_TRUE(fs::exists(cached)) << "a cached file was removed";
        if (c.reused) {
            EXPECT_EQ(*result, cached);
            EXPECT_TRUE(world.ipatool_calls().empty());
            continue;
        }
        // The client wrote version 1.0 whatever was asked, so this path shows that the answer is
        // the new file and not the cached one.
        EXPECT_EQ(*result, world.downloads() / "com.example.app_12345_1.0.ipa");
        // No "--purchase" here, since the app is not in the store. The external id, if there is
        // one, goes at the end.
        Calls expected = {{"download", "-o", world.downloads().string(), "-i", "12345"}};
        if (c.external_version_id)
            expected[0].insert(expected[0].end(), {"--external-version-id", *c.external_version_id});
        EXPECT_EQ(commands(world.ipatool_calls()), expected);
        // What the new file was downloaded as is kept for the next job.
        EXPECT_EQ(load_ipa_origins(world.services).at(result->lexically_normal().string()), c.external_version_id);
    }
}

TEST(DownloadIpa, ProgressLinesGiveThePercentSequence)
{
    testing::JobsWorld world;
    // A mix of what a client may print: figures, a JSON line and a log line without any, a plain
    // line, and a figure set between carriage returns with no line break.
    json steps = {{{"out", "10%"}}, {{"out", "{\"level\":\"info\"}"}}, {{"out", "Downloading"}}, {{"out_raw", "\r50%\r"}},
                  {{"err", "time=1 level=debug"}},
                  // The stock client's last line, in its text mode: the path's digits are no figure.
                  {{"report", {{"output", "{arg:-o}/2/5/12345_1.0.ipa"}, {"success", true}}}}};
    world.tools.script({{"ipatool", {rule({"download"}, writes_ipa(steps), 0)}}});
    auto result = world.await(download_ipa(world.services, world.state, world.job_id, app("12345", false), 0, 85));
    ASSERT_TRUE(result.ok()) << result.error_text();
    auto calls = commands(world.ipatool_calls());
    ASSERT_EQ(calls.size(), 1u);
    // The app is not in the store, so the download must not ask for a purchase.
    EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), "--purchase"), 0);
    auto raw = world.ipatool_calls();
    // Searched in the untrimmed call, because commands() drops all that stands before the
    // passphrase's value.
    EXPECT_EQ(std::count(raw[0].begin(), raw[0].end(), "--non-interactive"), 0);

    // The ticker adds estimates only after two seconds; a quick download shows the client's
    // figures alone, in order, the plain line keeping the last figure's percent.
    std::vector<std::pair<std::string, double>> want = {
        {"Загрузка IPA… 2%", 1.7}, {"Загрузка IPA… 10%", 8.5}, {"Downloading", 8.5}, {"Загрузка IPA… 50%", 42.5}};
    // Phase and status are the same for all events, so they are checked in the loop and only
    // message and percent are collected.
    std::vector<std::pair<std::string, double>> got;
    for (const auto& event : world.progress()) {
        EXPECT_EQ(event["phase"], "download");
        EXPECT_EQ(event["status"], "running");
        // The client's closing report must not reach the user as a progress message.
        EXPECT_EQ(event["message"].get<std::string>().find("success="), std::string::npos) << event.dump();
        got.emplace_back(event["message"], event["percent"]);
    }
    // Looks for the wanted events in their order and lets others stand between them, so estimates
    // from a slow machine do not fail the test. Only the first event has a fixed place: the
    // opening 2%, which is 2 * 0.85 = 1.7 for the job.
    std::size_t next = 0;
    for (const auto& event : got) {
        if (next < want.size() && event == want[next])
            ++next;
    }
    EXPECT_EQ(next, want.size()) << "events: " << json(got).dump();
    EXPECT_EQ(got.front(), want.front());
}

TEST(DownloadIpa, CancelDuringTheDownloadKillsTheClient)
{
    testing::JobsWorld world;
    // Detailed errors would add the failed purchase attempts to a download failure, so this
    // setting is the one that shows whether a cancel leaves them out.
    world.detailed_errors(true);
    auto pid_file = world.root() / "ipatool.pid";
    // The pid is written first, so the file appears only once the download is running. The client
    // then sleeps for a minute, far longer than a cancel should take.
    world.tools.script({{"ipatool", {fails_with({"purchase"}, "boom"), rule({"list-versions"}, version_list("[]"), 0),
                                       rule({"download"}, {{{"write_pid", pid_file.string()}}, {{"out", "10%"}},
                                                           {{"sleep_ms", 60000}}}, 0)}}});
    // await blocks until the run has ended, so it needs a thread of its own while this one waits
    // for the pid and cancels.
    auto answer = std::async(std::launch::async, [&] {
        return world.await(download_ipa(world.services, world.state, world.job_id, app(), 0, 85));
    });
    int pid = 0;
    // Ends when the pid can be read or when the run has answered early. The second condition keeps
    // a failure before the download from turning into an endless wait.
    while (pid == 0 && answer.wait_for(10ms) == std::future_status::timeout)
        std::ifstream(pid_file) >> pid;
    ASSERT_NE(pid, 0) << "the download never started";
    world.cancel();
    auto cancelled_at = std::chrono::steady_clock::now();
    auto result = answer.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "Загрузка отменена") << "a cancel carries no purchase attempts";
    // The process must be gone by the time the answer arrives, not some time later.
    EXPECT_FALSE(testing::process_alive(pid));
    // The time goes into the test report only; no limit is set on it.
    RecordProperty("cancel_to_answer_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - cancelled_at)
                                                             .count()));
}

TEST(DownloadIpa, ExitZeroWithoutAnIpaFails)
{
    testing::JobsWorld world;
    // The client prints 100% and exits with 0 but writes no file. The file is what counts, so
    // neither the figure nor the exit code makes this a success.
    world.tools.script({{"ipatool", {rule({"download"}, {{{"out", "100%"}}}, 0)}}});
    auto result = world.await(download_ipa(world.services, world.state, world.job_id, app("12345", false), 0, 85));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "ipatool не создал IPA для com.example.app");
}

TEST(DownloadIpa, RefusalsBeforeAnyRun)
{
    struct Case {
        const char* name;
        std::function<void(testing::JobsWorld&)> arrange;
        std::string bundle_id;
        std::function<std::string(testing::JobsWorld&)> want;
    };
    // The refusals are told apart by their exact text. A job cancelled beforehand answers
    // "Установка отменена", while one cancelled during the download answers "Загрузка отменена".
    const Case cases[] = {
        {"a cancelled job", [](testing::JobsWorld& world) { world.cancel(); }, bundle,
         [](testing::JobsWorld&) { return std::string("Установка отменена"); }},
        {"a blank bundle id", [](testing::JobsWorld&) {}, " \t",
         [](testing::JobsWorld&) { return std::string("В каталоге отсутствует bundle_id"); }},
        {"a downloads folder that cannot be created",
         [](testing::JobsWorld& world) {
             // A regular file in place of the parent folder makes creating the folder fail with
             // ENOTDIR, which is error 20 on Linux and is part of the expected text.
             std::ofstream(world.root() / "plain-file") << "x";
             world.write_setting("downloads_dir", (world.root() / "plain-file" / "ipa").string());
         },
         bundle, [](testing::JobsWorld&) { return std::string("Not a directory (os error 20)"); }},
        {"a relative downloads folder",
         [](testing::JobsWorld& world) { world.write_setting("downloads_dir", "ipa"); }, bundle,
         [](testing::JobsWorld&) { return std::string(downloads_dir_not_absolute_text); }},
        {"no App Store client",
         [](testing::JobsWorld& world) { fs::remove(world.environment.tools / "ipatool"); }, bundle,
         [](testing::JobsWorld&) {
             return std::string("ipatool не найден: ipatool. Убедитесь, что приложение собрано корректно или "
                                "инструмент установлен в системе.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::JobsWorld world;
        // Runs before download_ipa, because these conditions have to hold when the run starts.
        c.arrange(world);
        // An app in the store, so a run that got past the checks would show a purchase call and
        // its event, and the two emptiness checks below would fail.
        auto input = app();
        input.bundle_id = c.bundle_id;
        auto result = world.await(download_ipa(world.services, world.state, world.job_id, input, 0, 85));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), c.want(world));
        EXPECT_TRUE(world.ipatool_calls().empty());
        EXPECT_TRUE(world.progress().empty());
        EXPECT_FALSE(fs::exists(world.root() / "plain-file" / "ipa"));
    }
}

}  // namespace
}  // namespace dravin
