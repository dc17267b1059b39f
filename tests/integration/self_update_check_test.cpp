// check_for_update, the start-up announcement and download_update through dravin-headless
// against the loopback vendor service.

#include "fakes/loopback_vendor_service.h"
#include "fakes/release_signing.h"
#include "integration/device_harness.h"
#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace dravin::testing {
namespace {

using nlohmann::json;

// With a vendor key, as a release build has one: without, download_update fetches nothing.
std::string service_options(const LoopbackVendorService& service)
{
    // Made on the first call and then reused, so every run in this process passes the same key.
    // Only the public half is kept, since no test here signs a release with it.
    static const std::string vendor_key = ReleaseKeys::make().public_hex();
    // The options travel as one text, so the address and the path are quoted to stay single words;
    // the hex key needs no quotes.
    return "--service-url '" + service.base_url() + "' --ca-file '" + service.ca_file().string() +
           "' --update-keys " + vendor_key;
}

// Payloads come back in the order the lines were written, which the progress tests rely on when
// they compare neighbouring percentages. An answer has no "event" member, reads as "" and is
// passed over.
std::vector<json> events_named(const HeadlessRun& run, const std::string& name)
{
    std::vector<json> events;
    for (const auto& line : run.lines) {
        // This form of parse throws on a line that is not JSON, so stray text on standard output
        // fails the test instead of being skipped.
        auto value = json::parse(line);
        if (value.value("event", "") == name)
            events.push_back(value["payload"]);
    }
    return events;
}

// A file that cannot be opened reads as empty text, so comparing it with expected content fails
// without a separate check.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(SelfUpdateCheck, ManifestFormsAndTypes)
{
    struct Case {
        const char* name;
        std::string manifest;
        json want;
    };
    // The answer when there is no update: all six members are present, and the ones without a
    // value are null rather than left out. Every expected value below is this one or is built from
    // it.
    const json nothing = json::parse(
        R"({"has_update":false,"version":null,"build":null,"download_url":null,"notes":null,"mandatory":false})");
    // Copies the base answer and overwrites just the named members, so a row with only has_update
    // changed still demands null for the texts and false for mandatory.
    auto with = [&nothing](json changes) {
        json value = nothing;
        value.update(changes);
        return value;
    };
    // Truth is read from "yes", "1", true and non-zero integers, while 1.0 counts as no. A member
    // of the wrong type falls back alone: version 2 becomes null and mandatory "x" becomes false,
    // yet has_update stays true. Empty notes stay "" and do not turn into null. A root that is not
    // an object is still a successful answer, with no update in it.
    const Case cases[] = {
        {"text yes", R"({"has_update":"yes"})", with({{"has_update", true}})},
        {"text 1", R"({"has_update":"1"})", with({{"has_update", true}})},
        {"non-zero integer", R"({"has_update":7})", with({{"has_update", true}})},
        {"true", R"({"has_update":true})", with({{"has_update", true}})},
        {"text 0", R"({"has_update":"0"})", nothing},
        {"text no", R"({"has_update":"no"})", nothing},
        {"number 0", R"({"has_update":0})", nothing},
        {"floating point", R"({"has_update":1.0})", nothing},
        {"null", R"({"has_update":null})", nothing},
        {"absent", R"({})", nothing},
        {"mandatory release", R"({"has_update":1,"mandatory":"true","version":"1.0.2","build":"7",
            "download_url":"https://x/DravinSetup","notes":""})",
         with({{"has_update", true}, {"mandatory", true}, {"version", "1.0.2"}, {"build", "7"},
               {"download_url", "https://x/DravinSetup"}, {"notes", ""}})},
        {"members of the wrong type", R"({"has_update":true,"version":2,"notes":{"a":1},"build":[],"mandatory":"x"})",
         with({{"has_update", true}})},
        {"root is a list", R"([{"has_update":true}])", nothing},
        {"root is a text", R"("has_update")", nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service and harness for each row, so that the first recorded request, checked at
        // the end of the loop, belongs to this row and no saved state carries over.
        LoopbackVendorService service;
        service.reply_json("ota.php", c.manifest);
        HeadlessHarness harness;
        auto run = harness.run({request(1, "check_for_update")}, service_options(service));
        auto answer = answers(run).at(1);
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        // Parsed objects keep their keys sorted, so this comparison cannot see the order in which
        // they were written. The raw line is searched for that: sorted keys would put "build"
        // first, not "has_update".
        EXPECT_EQ(answer["value"], c.want);
        // Written in the record's own order.
        EXPECT_NE(run.lines.front().find(R"({"has_update":)"), std::string::npos) << run.lines.front();
        // The whole target is compared, so a renamed, reordered or dropped parameter fails here;
        // devkey is sent even when it is empty.
        EXPECT_EQ(service.requests_to("ota.php").at(0).target, "/dravin/ota.php?vers=1.0.1&build=1&devkey=");
    }
}

TEST(SelfUpdateCheck, ServiceFailuresAnswerTheirTexts)
{
    LoopbackVendorService service;
    // With a good status the body {} would mean "no update", as the "absent" row above shows, so
    // the error can only come from the 503.
    service.reply("ota.php", ServiceReply{.status = 503, .body = "{}"});
    HeadlessHarness harness;
    auto run = harness.run({request(1, "check_for_update")}, service_options(service));
    EXPECT_EQ(answers(run).at(1)["error"], "Не удалось получить данные: сервис временно недоступен. Повторите попытку позже.");
}

// No check_for_update is sent in this test, so a request to ota.php can only come from the
// program's own check at start-up.
TEST(SelfUpdateCheck, StartUpCheckAnnouncesOnlyWithAutoUpdateOn)
{
    LoopbackVendorService service;
    service.reply_json("ota.php", R"({"has_update":"yes","version":"1.0.2","mandatory":0})");
    HeadlessHarness harness;
    // The harness stays up while a command is unanswered; a download of a slow body holds it
    // past the check's delay.
    service.reply("hold", ServiceReply{.body = "x", .head_delay = std::chrono::milliseconds(800)});
    // The reply's head comes after 800 ms and the check is due after 100 ms, which leaves about
    // 700 ms for the check to finish and be announced before the program may end.
    std::string hold = request(9, "download_update", {{"url", service.origin() + "/dravin/hold"}});
    auto run = harness.run({hold}, service_options(service) + " --ota-delay-ms 100");
    auto announced = events_named(run, "ota-available");
    ASSERT_EQ(announced.size(), 1u);
    // The manifest goes through the same reading as in check_for_update: "yes" becomes true, 0
    // becomes false and the absent members become null.
    EXPECT_EQ(announced[0], json::parse(R"({"auto_install":true,"update":{"build":null,"download_url":null,
        "has_update":true,"mandatory":false,"notes":null,"version":"1.0.2"}})"));
    // The order of keys is again visible only in the raw text. Here they are alphabetical, with
    // "build" first inside "update", unlike the answer of check_for_update, which starts with
    // "has_update".
    std::string line;
    for (const auto& l : run.lines)
        if (l.find("ota-available") != std::string::npos)
            line = l;
    EXPECT_NE(line.find(R"({"auto_install":true,"update":{"build":null,"download_url")"), std::string::npos) << line;

    // Switched off: no request at all.
    std::ofstream(harness.data_dir() / "settings.json")
        << R"({"downloads_dir":")" << (harness.data_dir() / "downloads").string()
        << R"(","theme":"dark","auto_update":false,"ipatool_keychain_mode":"random"})";
    // The service still holds the first run's request, so the second run is judged by the count
    // not growing rather than by an empty list.
    std::size_t before = service.requests_to("ota.php").size();
    // The slow download is sent again so that this run also outlasts the 100 ms delay; without it
    // the program could end before a check was due, and the silence would prove nothing.
    auto quiet = harness.run({request(1, "get_settings"), hold}, service_options(service) + " --ota-delay-ms 100");
    // Shows that the file written above was really read, so the missing announcement is due to the
    // setting.
    ASSERT_EQ(answers(quiet).at(1)["value"]["auto_update"], false);
    EXPECT_TRUE(events_named(quiet, "ota-available").empty());
    EXPECT_EQ(service.requests_to("ota.php").size(), before);
}

TEST(SelfUpdateDownload, ProgressWithAndWithoutLength)
{
    LoopbackVendorService service;
    // Three pieces of 1000 bytes with a pause between them, so progress can be reported before the
    // body is complete.
    service.reply("sized", ServiceReply{.body = std::string(3000, 'r'), .content_type = "application/octet-stream",
                                        .piece_size = 1000, .piece_delay = std::chrono::milliseconds(30)});
    // A chunked body carries no length, so the program cannot know the total in advance.
    service.reply("unsized", ServiceReply{.content_type = "application/octet-stream", .generated_bytes = 5000,
                                          .generated_chunked = true});
    HeadlessHarness harness;
    auto run = harness.run({request(1, "download_update", {{"url", service.origin() + "/dravin/sized"}})},
                           service_options(service));
    auto answer = answers(run).at(1);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    auto saved = std::filesystem::path(answer["value"].get<std::string>());
    // The saved name is fixed and does not follow the address, which ends in "sized" here.
    EXPECT_EQ(saved, harness.data_dir() / "update" / "DravinSetup");
    EXPECT_EQ(read_file(saved), std::string(3000, 'r'));
    // The folder must be open to its owner alone (0700). The mask drops the set-id and sticky bits
    // from the comparison.
    EXPECT_EQ(std::filesystem::status(saved.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    auto progress = events_named(run, "ota-progress");
    ASSERT_FALSE(progress.empty());
    // Strictly rising, so a percentage reported twice in a row fails too. The number of events is
    // left open, as it depends on how the body is split while being read.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i]["percent"].get<double>(), progress[i - 1]["percent"].get<double>());
    EXPECT_DOUBLE_EQ(progress.back()["percent"].get<double>(), 100.0);

    // Same harness and same target file: the 5000 bytes have to replace the 3000 saved before,
    // which the size check at the end confirms.
    auto unsized = harness.run({request(1, "download_update", {{"url", service.origin() + "/dravin/unsized"}})},
                               service_options(service));
    ASSERT_TRUE(answers(unsized).at(1).value("ok", false));
    auto zero = events_named(unsized, "ota-progress");
    ASSERT_FALSE(zero.empty());
    // Without a total there is nothing to divide by, so each event reports 0, the last one
    // included, but events must still come.
    for (const auto& event : zero)
        EXPECT_EQ(event["percent"].get<double>(), 0.0);
    EXPECT_EQ(std::filesystem::file_size(saved), 5000u);
}

TEST(SelfUpdateDownload, FailuresKeepAnEarlierDownload)
{
    LoopbackVendorService service;
    service.reply("good", ServiceReply{.body = "earlier release", .content_type = "application/octet-stream"});
    service.reply("missing", ServiceReply{.status = 404, .body = "no"});
    service.reply("broken", ServiceReply{.status = 503, .body = "busy"});
    // No failing status is set, so the page has to be recognised by its HTML type or content and
    // not by the status.
    service.reply("portal", ServiceReply{.body = "<!DOCTYPE html><html><body>Sign in to the Wi-Fi</body></html>",
                                         .content_type = "text/html; charset=utf-8"});
    service.reply("redirect", ServiceReply{.status = 302, .location = std::string("http://127.0.0.1:1/dravin/x")});
    HeadlessHarness harness;
    // Puts a complete download in place first; each failure below has to leave exactly this file
    // behind.
    auto first = harness.run({request(1, "download_update", {{"url", service.origin() + "/dravin/good"}})},
                             service_options(service));
    ASSERT_TRUE(answers(first).at(1).value("ok", false));
    auto saved = harness.data_dir() / "update" / "DravinSetup";

    struct Case {
        const char* name;
        std::string url;
        std::string error;
    };
    // The texts tell the causes apart. Port 1 over https gives "could not connect", while the same
    // port over plain http gives the general network error, both when asked for directly and when
    // reached by a redirect. So the plain address is turned down for its scheme, not because the
    // port refuses.
    const Case cases[] = {
        {"404", service.origin() + "/dravin/missing",
         "Не удалось скачать обновление: запрошенные данные пока недоступны."},
        {"503", service.origin() + "/dravin/broken",
         "Не удалось скачать обновление: сервис временно недоступен. Повторите попытку позже."},
        {"a loopback address that refuses", "https://127.0.0.1:1/dravin/DravinSetup",
         "Не удалось скачать обновление: не удалось подключиться к сервису. Проверьте интернет и повторите попытку."},
        {"a web page where the release should be", service.origin() + "/dravin/portal",
         "Не удалось скачать обновление: по адресу загрузки открылась веб-страница, а не файл обновления. Повторите "
         "попытку позже."},
        {"redirect to http", service.origin() + "/dravin/redirect",
         "Не удалось скачать обновление: произошла сетевая ошибка. Проверьте интернет и повторите попытку."},
        {"plain http address", "http://127.0.0.1:1/DravinSetup",
         "Не удалось скачать обновление: произошла сетевая ошибка. Проверьте интернет и повторите попытку."},
        {"blank address", "",
         "Не удалось скачать обновление: произошла сетевая ошибка. Проверьте интернет и повторите попытку."},
    };
    // The rows share one harness on purpose: the earlier file has to survive all the failures in
    // turn, and reading it after each one names the row that damaged it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = harness.run({request(1, "download_update", {{"url", c.url}})}, service_options(service));
        EXPECT_EQ(answers(run).at(1)["error"], c.error);
        // These failures come before any of the body is accepted, so not even an event with 0
        // percent may appear.
        EXPECT_TRUE(events_named(run, "ota-progress").empty());
        EXPECT_EQ(read_file(saved), "earlier release");
    }
}

TEST(SelfUpdateDownload, WithoutAVendorKeyNothingIsFetched)
{
    LoopbackVendorService service;
    service.reply("release", ServiceReply{.body = "release", .content_type = "application/octet-stream"});
    HeadlessHarness harness;
    // The same options as service_options gives, less --update-keys, so the missing key is the one
    // difference from the runs that succeed.
    auto run = harness.run({request(1, "download_update", {{"url", service.origin() + "/dravin/release"}})},
                           "--service-url '" + service.base_url() + "' --ca-file '" + service.ca_file().string() + "'");
    EXPECT_EQ(answers(run).at(1)["error"], "Не удалось скачать обновление: в этой сборке Dravin нет ключа "
                                           "разработчика для проверки подписи, поэтому обновления не принимаются.");
    // The release is there to be had, so an empty list shows that the key is checked before
    // anything is requested.
    EXPECT_TRUE(service.requests_to("release").empty());
    EXPECT_TRUE(events_named(run, "ota-progress").empty());
    EXPECT_FALSE(std::filesystem::exists(harness.data_dir() / "update" / "DravinSetup"));
}

TEST(SelfUpdateDownload, InterruptedBodyKeepsWhatArrived)
{
    LoopbackVendorService service;
    // Announces 2000 bytes and drops the connection after 1000.
    service.reply("cut", ServiceReply{.body = std::string(2000, 'c'), .content_type = "application/octet-stream",
                                      .piece_size = 500, .cut_after = 1000});
    HeadlessHarness harness;
    auto run = harness.run({request(1, "download_update", {{"url", service.origin() + "/dravin/cut"}})},
                           service_options(service));
    // The text opens differently from the failures above: it says the download was interrupted,
    // because part of the body had already arrived.
    EXPECT_EQ(answers(run).at(1)["error"],
              "Загрузка обновления прервана: произошла сетевая ошибка. Проверьте интернет и повторите попытку.");
    // Unlike a failure before the body, a broken one does write to the final name: the first 1000
    // bytes stay there. The file's presence therefore does not mean that a download was completed.
    EXPECT_EQ(read_file(harness.data_dir() / "update" / "DravinSetup"), std::string(1000, 'c'));
    // 1000 of the announced 2000 bytes is 50 percent, and no closing 100 may follow it.
    EXPECT_DOUBLE_EQ(events_named(run, "ota-progress").back()["percent"].get<double>(), 50.0);
}

}  // namespace
}  // namespace dravin::testing
