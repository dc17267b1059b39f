// The catalogue commands and the app-update watcher driven through dravin-headless against
// the loopback vendor service, as the page would.

#include "fakes/connect_proxy_stand_in.h"
#include "fakes/fake_tools.h"
#include "fakes/loopback_vendor_service.h"
#include "fakes/release_signing.h"
#include "integration/device_harness.h"
#include "integration/headless_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin::testing {
namespace {

using nlohmann::json;

// Builds the two options that point the program at the loopback service and at the certificate it
// should accept. Both values stand in single quotes so the shell keeps each as one word; a path
// that itself held a single quote would break the command line.
std::string service_options(const LoopbackVendorService& service)
{
    return "--service-url '" + service.base_url() + "' --ca-file '" + service.ca_file().string() + "'";
}

// Checks which catalogue items survive and where their gaps are filled from. "b" is dropped for
// its inactive flag and the third item for its missing id. "a" has an empty version, so it takes
// 1.5 from its own record and 16.0 from that record's latest version. "c" stays as it came.
TEST(CatalogCommands, FetchCatalogFiltersAndFillsIn)
{
    LoopbackVendorService service;
    service.reply_json("main.php", R"({"apps":[
        {"id":"a","title":"A","version":"","active":"yes"},
        {"id":"b","active":0},
        {"title":"no id"},
        {"id":"c","version":"3.0","min_ios":"15","color":"#fff"},
        {"id":"broken","version":" "}
    ]})");
    // Each id but "a" gets a 500 here. The item "broken" is still expected in the answer with its
    // blank version untouched, so one failed record must not fail the whole catalogue.
    service.on("info.php", [](const ServiceRequest& request) {
        if (request.query.at("id") == "a")
            return ServiceReply{.body = R"({"data":{"version":"1.5","versions":[{"min_ios":"16.0","is_latest":true}]}})"};
        return ServiceReply{.status = 500, .body = "{}"};
    });
    HeadlessHarness harness;
    auto run = harness.run({request(1, "fetch_catalog")}, service_options(service));
    ASSERT_EQ(run.exit_code, 0);
    auto answer = answers(run).at(1);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["value"], json::parse(R"([
        {"id":"a","title":"A","version":"1.5","active":"yes","min_ios":"16.0"},
        {"id":"c","version":"3.0","min_ios":"15","color":"#fff"},
        {"id":"broken","version":" "}
    ])"));
    ASSERT_FALSE(service.requests().empty());
    // The list has to be the first request, since the ids asked of info.php come out of it. The
    // key parameter is sent even when it is empty.
    EXPECT_EQ(service.requests()[0].target, "/dravin/main.php?vers=1.0.1&build=1&devkey=");
}

// The program trusts what a real system does: the whole system bundle, here with the loopback
// certificate added to it. Every item lacking its version is filled from its own record, each
// over a connection of its own, and a server whose certificate is in neither is still refused.
TEST(CatalogCommands, FetchCatalogFillsEveryItemTrustingTheSystemBundle)
{
    constexpr int item_count = 60;
    LoopbackVendorService service;
    json apps = json::array();
    for (int i = 0; i < item_count; ++i)
        apps.push_back({{"id", "app" + std::to_string(i)}, {"title", "App " + std::to_string(i)}});
    service.reply_json("main.php", json{{"apps", apps}}.dump());
    // The version carries the id it was asked for, so app7 must end up with 2.app7. A record
    // filled into the wrong item would show, which a constant version would hide.
    service.on("info.php", [](const ServiceRequest& request) {
        json record = {{"data",
                        {{"version", "2." + request.query.at("id")},
                         {"versions", json::array({{{"min_ios", "15.0"}, {"is_latest", true}}})}}}};
        return ServiceReply{.body = record.dump()};
    });
    HeadlessHarness harness;
    std::filesystem::path trusted = harness.root() / "system-and-loopback.pem";
    {
        // The inner block closes the combined file before the program starts. Without it the end
        // of the stream's buffer could still be unwritten, and the loopback certificate, which
        // comes last, could be missing or cut short.
        std::ifstream system_bundle("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        ASSERT_TRUE(system_bundle) << "the system bundle (ca-certificates) is missing";
        std::ifstream loopback(service.ca_file(), std::ios::binary);
        std::ofstream file(trusted, std::ios::binary);
        file << system_bundle.rdbuf() << loopback.rdbuf();
    }
    std::string trust = " --ca-file '" + trusted.string() + "'";

    auto run = harness.run({request(1, "fetch_catalog")}, "--service-url '" + service.base_url() + "'" + trust);
    ASSERT_EQ(run.exit_code, 0);
    auto answer = answers(run).at(1);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["value"].size(), static_cast<std::size_t>(item_count));
    for (const auto& item : answer["value"]) {
        std::string id = item.value("id", "");
        EXPECT_EQ(item.value("version", ""), "2." + id) << id;
        EXPECT_EQ(item.value("min_ios", ""), "15.0") << id;
    }
    EXPECT_EQ(service.requests_to("info.php").size(), static_cast<std::size_t>(item_count));

    // This service is started after the trust file was written from the first one's certificate.
    // The same trust options are passed again, so the refusal comes from the certificate and not
    // from a missing bundle.
    LoopbackVendorService untrusted;
    untrusted.reply_json("main.php", R"({"apps":[]})");
    auto refused = harness.run({request(1, "fetch_catalog")}, "--service-url '" + untrusted.base_url() + "'" + trust);
    EXPECT_EQ(answers(refused).at(1)["error"],
              "Не удалось получить данные: не удалось подключиться к сервису. Проверьте интернет и повторите попытку.");
    // Certificate checking happens in the TLS handshake, before a request line is sent, so a
    // refused server must have seen no request at all.
    EXPECT_TRUE(untrusted.requests().empty());
}

TEST(CatalogCommands, FetchAppInfoAndServiceFailures)
{
    LoopbackVendorService service;
    // The id must arrive with its blanks intact: a trimmed "12" would fall through to the 429,
    // which doubles as the answer for request 2.
    service.on("info.php", [](const ServiceRequest& request) {
        if (request.query.at("id") == " 12 ")
            return ServiceReply{.body = R"({"data":{"title":"Twelve"}})"};
        return ServiceReply{.status = 429, .body = "{}"};
    });
    // A thousand nested arrays, properly closed, so this is valid JSON by its grammar. Request 3
    // must nevertheless be answered with the incorrect data text instead of exhausting the stack.
    service.reply_json("main.php", std::string(1000, '[') + std::string(1000, ']'));
    HeadlessHarness harness;
    auto run = harness.run({request(1, "fetch_app_info", {{"appId", " 12 "}}),
                            request(2, "fetch_app_info", {{"appId", "x"}}), request(3, "fetch_catalog"),
                            request(4, "fetch_app_info", json::object())},
                           service_options(service));
    auto by_id = answers(run);
    EXPECT_EQ(by_id.at(1)["value"], json::parse(R"({"title":"Twelve"})"));
    EXPECT_EQ(by_id.at(2)["error"],
              "Не удалось получить данные: слишком много запросов. Подождите немного и повторите попытку.");
    EXPECT_EQ(by_id.at(3)["error"],
              "Не удалось обработать ответ сервиса: сервис вернул некорректные данные. Повторите попытку позже.");
    EXPECT_FALSE(by_id.at(4)["ok"].get<bool>());
    // The commands run at once, so the requests arrive in any order.
    std::vector<std::string> targets;
    for (const auto& seen : service.requests_to("info.php"))
        targets.push_back(seen.target);
    // A blank is written as a plus sign in a query, so " 12 " becomes +12+. The whole target is
    // compared, which also pins the order of the parameters.
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/dravin/info.php?vers=1.0.1&build=1&devkey=&id=+12+"),
              targets.end());
}

// A body past the 32 MiB cap is no damaged answer: the text says it is too large, whether
// its length was announced (refused at the head) or only seen while it arrived.
TEST(CatalogCommands, AnAnswerOverTheSizeCapIsToldAsTooLarge)
{
    // 32 shifted left by 20 is 33554432 bytes; one more makes 33554433, the smallest body that is
    // over the cap.
    constexpr std::uint64_t over_cap = (32ull << 20) + 1;
    LoopbackVendorService service;
    service.reply("main.php", ServiceReply{.generated_bytes = over_cap});
    service.reply("info.php", ServiceReply{.generated_bytes = over_cap, .generated_chunked = true});
    HeadlessHarness harness;
    auto run = harness.run({request(1, "fetch_catalog"), request(2, "fetch_app_info", {{"appId", "7"}})},
                           service_options(service));
    auto by_id = answers(run);
    const std::string too_large =
        "Не удалось обработать ответ сервиса: ответ сервиса слишком большой. Повторите попытку позже.";
    EXPECT_EQ(by_id.at(1)["error"], too_large);
    EXPECT_EQ(by_id.at(2)["error"], too_large);
}

// Requests 1 and 2 also carry blank ids, yet all three must report the missing sign-in. This fixes
// the order of the checks: the session comes before the input, and both come before any traffic to
// the service.
TEST(CatalogCommands, AccountCommandsNeedASignedInAppleId)
{
    LoopbackVendorService service;
    HeadlessHarness harness;
    auto run = harness.run({request(1, "resolve_catalog_install", {{"input", {{"appId", " "}}}}),
                            request(2, "probe_account_restore_for_app", {{"input", {{"appId", ""}}}}),
                            request(3, "probe_account_restore_catalog")},
                           service_options(service));
    auto by_id = answers(run);
    for (int id : {1, 2, 3})
        EXPECT_EQ(by_id.at(id)["error"], "Сначала войдите в Apple ID на странице «Аккаунт»") << id;
    EXPECT_TRUE(service.requests().empty());
}

TEST(CatalogCommands, ABodyOfTinyValuesIsRefusedWithinTheBudget)
{
    // 32 MiB of "0," under "apps": some 16.7 million values, each a tree node many times its
    // two bytes.
    constexpr std::size_t body_bytes = 32u << 20;
    std::string body = R"({"apps":[)";
    body.reserve(body_bytes);
    // The margin of 4 leaves room for the closing "0]}". The opening is 9 bytes and every step
    // adds 2, so the loop stops at 33554429 bytes and the ending brings the body to exactly
    // 33554432. That is at the cap and not over it, so the refusal must come from the content and
    // not from the size.
    while (body.size() + 4 < body_bytes)
        body += "0,";
    body += "0]}";
    LoopbackVendorService service;
    service.reply("main.php", ServiceReply{.body = std::move(body)});
    HeadlessHarness harness;
    LiveOptions options{.args = {"--service-url", service.base_url(), "--ca-file", service.ca_file().string()}};
    // Read whole, that body took the program past 2 GB. Sanitizers reserve far more address
    // space of their own, so the limit holds only for the plain build.
    if (!std::getenv("ASAN_OPTIONS") && !std::getenv("TSAN_OPTIONS"))
        options.address_space_bytes = rlim_t{1536} << 20;
    LiveHeadless live(harness, options);
    live.send(request(1, "fetch_catalog"));
    // A command that needs the runtime's worker answers while the catalogue is being read.
    int next = 2;
    // Each round looks for answer 1 without waiting, then sends a fresh command and waits for its
    // answer. The body also runs in the round that finds the catalogue answered, so at least one
    // command is checked however fast the load is. Ids start at 2 because 1 belongs to the
    // catalogue.
    for (bool loaded = false; !loaded; ++next) {
        loaded = live.wait_for([](const json& line) { return line.value("id", 0) == 1; }, std::chrono::seconds(0))
                     .has_value();
        live.send(request(next, "list_install_jobs"));
        auto listed = live.wait_answer(next);
        ASSERT_TRUE(listed) << "command " << next << " unanswered";
        EXPECT_EQ((*listed)["value"], json::array());
    }
    // Looking for answer 1 in the loop does not use it up, so it can be fetched again here for its
    // text.
    auto loaded = live.wait_answer(1);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value("error", ""),
              "Не удалось обработать ответ сервиса: сервис вернул некорректные данные. Повторите попытку позже.");
    EXPECT_EQ(live.finish(), 0);
}

// Sets environment variables for the children started while it lives, then restores them.
class ScopedEnvironment {
public:
    // A null value means the variable is to be removed. The earlier value is copied before the
    // change, because the pointer from getenv may no longer be valid after setenv; a variable that
    // was not set is remembered as nullopt.
    explicit ScopedEnvironment(const std::map<std::string, const char*>& values)
    {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
            if (value)
                ::setenv(name.c_str(), value, 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Variables that did not exist before are removed again and not set to an empty string, since
    // a program can tell the two apart.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(CatalogCommands, BehindAProxyFailuresAreToldAsConnectionAndTimeOut)
{
    using Mode = ConnectProxyStandIn::Mode;
    const std::string unreachable = ": не удалось подключиться к сервису. Проверьте интернет и повторите попытку.";
    const std::string timed_out = ": сервис не ответил вовремя. Проверьте интернет и повторите попытку.";
    struct Case {
        const char* name;
        Mode mode;
        std::string tail;
    };
    const Case cases[] = {
        {"the proxy refuses the tunnel", Mode::Refuse, unreachable},
        {"the proxy opens the tunnel and hangs up", Mode::EstablishThenClose, unreachable},
        {"the proxy opens the tunnel and never relays", Mode::EstablishThenStall, timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackVendorService service;
        service.reply_json("main.php", "[]");
        service.reply("release", ServiceReply{.body = "bytes"});
        ConnectProxyStandIn proxy(c.mode);
        std::string proxy_url = proxy.url();
        ScopedEnvironment environment({{"https_proxy", proxy_url.c_str()},
                                       {"HTTPS_PROXY", nullptr},
                                       {"all_proxy", nullptr},
                                       {"ALL_PROXY", nullptr},
                                       {"no_proxy", nullptr},
                                       {"NO_PROXY", nullptr}});
        HeadlessHarness harness;
        // A vendor key, so that the download goes out to the network at all.
        auto keys = testing::ReleaseKeys::make();
        // The short time limit matters for the stalled tunnel, which would otherwise hold the test
        // for the program's normal waiting time.
        auto run = harness.run({request(1, "fetch_catalog"), request(2, "fetch_app_info", {{"appId", "7"}}),
                                request(3, "download_update", {{"url", service.origin() + "/dravin/release"}})},
                               service_options(service) + " --http-timeout-ms 1500 --update-keys " + keys.public_hex());
        ASSERT_EQ(run.exit_code, 0);
        auto by_id = answers(run);
        EXPECT_EQ(by_id.at(1).value("error", ""), "Не удалось получить данные" + c.tail);
        EXPECT_EQ(by_id.at(2).value("error", ""), "Не удалось получить данные" + c.tail);
        EXPECT_EQ(by_id.at(3).value("error", ""), "Не удалось скачать обновление" + c.tail);
        auto seen = proxy.requests();
        EXPECT_NE(std::find(seen.begin(), seen.end(), "CONNECT 127.0.0.1:" + service.origin().substr(18) + " HTTP/1.1"),
                  seen.end())
            << "the requests went through the proxy";
        EXPECT_TRUE(service.requests().empty());
    }
}

// dravin-headless with its input kept open until `done` accepts what it printed so far
// (asked after every line and every 200 ms).
std::vector<std::string> run_until(const HeadlessHarness& harness, const std::string& options,
                                   const std::function<bool(const std::vector<std::string>&)>& done)
{
    // The parent writes to input[1] and reads from output[0]; the child gets the other two ends as
    // its standard input and output.
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0)
        return {};
    // With exec the shell is replaced by the harness, so the process id from fork is the harness
    // itself and waitpid waits for it directly.
    std::string command = "exec '" + headless_binary().string() + "' --data-dir '" + harness.data_dir().string() +
                          "' --home '" + harness.home_dir().string() + "' --tools-dir '" +
                          harness.tools_dir().string() + "' " + options;
    // The child must close its copy of input[1]. While it held a write end of its own input, it
    // would never see the end of that input, and the final read loop in the parent would not
    // finish.
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::close(input[1]);
        ::close(output[0]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    std::vector<std::string> lines;
    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(lines) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{output[0], POLLIN, 0};
        // A timeout leads back to the loop condition. That matters when `done` looks at something
        // other than the printed lines, such as the requests a service has received.
        if (::poll(&ready, 1, 200) <= 0)
            continue;
        char buffer[4096];
        auto got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // A read may end in the middle of a line. After "a\nb" the line "a" is stored and "b"
        // waits in pending for the next read.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    // With its input closed the harness ends; what it printed up to then is read to the end.
    ::close(input[1]);
    char buffer[4096];
    // Reading to the end comes before waitpid: a child still writing into a full pipe could not
    // exit, and both sides would wait for each other.
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
        pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(output[0]);
    return lines;
}

TEST(AppUpdateWatcher, AnnouncesAnUpdateOnceThroughTheHarness)
{
    LoopbackVendorService service;
    service.reply_json("main.php", R"([{"id":"app","version":"2.0","min_ios":"15"}])");
    service.reply_json("info.php", R"({"title":"App","version":"2.0","in_store":1,
        "versions":[{"is_latest":true,"bundle_id":"com.app","app_store_id":"123","min_ios":"15"}]})");
    HeadlessHarness harness;
    FakeToolFolder tools(harness.tools_dir());
    tools.install_app_store_client();
    tools.install("ideviceinstaller");
    std::string plist = "<?xml version=\"1.0\"?><plist><array><dict><key>CFBundleIdentifier</key>"
                        "<string>com.app</string><key>CFBundleShortVersionString</key><string>1.0</string>"
                        "</dict></array></plist>";
    // The scripted tool offers its list option in the help text and answers the xml call with
    // com.app at 1.0. The service offers 2.0 for the same bundle id, which makes an update.
    tools.script({{"ideviceinstaller",
                   json::array({{{"when", {"-h"}}, {"steps", json::array({{{"out", "  -l, --list-apps"}}})}},
                                {{"when", {"xml"}}, {"steps", json::array({{{"out", plist}}})}}})}});
    // Three passes have begun after the one that announced: each would have announced again.
    auto lines = run_until(harness, service_options(service) + " --watcher-periods-ms 20,50",
                           [&](const std::vector<std::string>& printed) {
                               (void)printed;
                               return service.requests_to("main.php").size() >= 4;
                           });
    std::vector<std::string> found;
    // Parsing without exceptions turns a line that is not JSON into a discarded value, which is no
    // object and is passed over.
    for (const auto& line : lines) {
        auto value = json::parse(line, nullptr, false);
        if (value.is_object() && value.value("event", "") == "app-update-found")
            found.push_back(line);
    }
    ASSERT_EQ(found.size(), 1u);
    // Members in the record's order, as the page receives them.
    EXPECT_NE(found[0].find(R"({"app_id":"app","title":"App","bundle_id":"com.app","installed_version":"1.0",)"
                            R"("remote_version":"2.0","in_store":true,"app_store_id":"123","min_ios":"15"})"),
              std::string::npos)
        << found[0];
}

}  // namespace
}  // namespace dravin::testing
