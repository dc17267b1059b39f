// The vendor's own service end to end: the sample source data built by dravin-vendor, served by
// Debian's nginx with the shipped site configuration over TLS on loopback, and the program
// (dravin-headless) reading it as it reads the real service.

#include "fakes/nginx_vendor_site.h"
#include "integration/account_harness.h"
#include "integration/device_harness.h"
#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace dravin::testing::vendor_site {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::appears_within;

// Only read from. Tests that publish something change the copy that SetUp makes, so the source
// tree stays as it is.
const fs::path sample_dir = source_tree() / "service/sample";
// The same text is expected for an id with characters that are not allowed and for a well-formed
// id the sample does not have.
constexpr const char* not_available = "Не удалось получить данные: запрошенные данные пока недоступны.";
constexpr const char* release_name = "DravinSetup-1.0.2";

// json::parse throws when the file is absent or not JSON, which ends the test instead of comparing
// with an empty value.
json read_json(const fs::path& path)
{
    std::ifstream file(path);
    return json::parse(file);
}

// Binary mode keeps the bytes as they are, which the release comparison needs. A file that cannot
// be opened reads as an empty string.
std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string tool(const char* name)
{
    return shell_quote((headless_binary().parent_path() / name).string());
}

// Answers the status of the shell command, 0 on success. Only standard output is dropped, so the
// builder's error messages still show in the test log.
int build_site(const fs::path& source, const fs::path& site)
{
    std::string command = tool("dravin-vendor") + " build " + shell_quote(source.string()) + " " +
                          shell_quote(site.string()) + " > /dev/null";
    return std::system(command.c_str());
}

// Picks the payloads of one event in the order they were printed, so back() is the latest. Lines
// that are not JSON are passed over: parsing without exceptions gives a discarded value, which is
// no object. Answers have no "event" member and fall out through the empty default.
std::vector<json> events_named(const HeadlessRun& run, const std::string& name)
{
    std::vector<json> events;
    for (const auto& line : run.lines) {
        auto value = json::parse(line, nullptr, false);
        if (value.is_object() && value.value("event", "") == name)
            events.push_back(value["payload"]);
    }
    return events;
}

// `program` signed with dravin-release under a key made now, as the vendor makes a release;
// answers the public key.
std::string sign_release(const fs::path& file, const std::string& program, const fs::path& key)
{
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the whole program is on disk
    // before it is signed.
    std::ofstream(file, std::ios::binary) << program;
    fs::path public_key = key.string() + ".pub";
    std::string keygen = tool("dravin-release") + " keygen " + shell_quote(key.string()) + " > " +
                         shell_quote(public_key.string());
    std::string sign = tool("dravin-release") + " sign --key " + shell_quote(key.string()) + " --version 1.0.2 " +
                       shell_quote(file.string());
    // Nothing has run until here; the lines above only build the commands. Signing needs the key
    // that keygen writes, and is not tried when keygen fails. The empty result tells the caller of
    // either failure.
    if (std::system(keygen.c_str()) != 0 || std::system(sign.c_str()) != 0)
        return "";
    std::string hex = read_text(public_key);
    // keygen's output was redirected into the file with its line end, which must not become part
    // of the key given on a command line.
    while (!hex.empty() && hex.back() == '\n')
        hex.pop_back();
    return hex;
}

// The sample, copied so that a test can add a release and point the manifest at its own
// server, built and served.
class VendorSite : public ::testing::Test {
protected:
    // The order matters: nginx serves the folder that the build makes out of the copy. A failed
    // ASSERT here keeps GoogleTest from running the test body, so no test meets a null nginx.
    void SetUp() override
    {
        fs::copy(sample_dir, source(), fs::copy_options::recursive);
        ASSERT_EQ(build_site(source(), site()), 0);
        nginx = std::make_unique<NginxVendorSite>(site(), root() / "nginx");
        ASSERT_TRUE(nginx->started()) << nginx->error_log();
    }

    fs::path root() const { return world.harness().root(); }
    fs::path source() const { return root() / "source"; }
    fs::path site() const { return root() / "site"; }
    // Reads the address and CA file of the running server, so it may be called only once SetUp has
    // made nginx.
    std::string options() const
    {
        return "--service-url " + shell_quote(nginx->base_url()) + " --ca-file " + shell_quote(nginx->ca_file());
    }
    // The text in more is appended unquoted, so it can hold several arguments, such as
    // "--update-keys" and its value.
    HeadlessRun run(const std::vector<std::string>& requests, const std::string& more = "") const
    {
        return world.harness().run(requests, options() + " " + more);
    }

    AccountHarness world;
    // Declared after world and so destroyed before it: the server goes while the harness that owns
    // its folder still exists.
    std::unique_ptr<NginxVendorSite> nginx;
};

TEST_F(VendorSite, CatalogueCommandsAnswerTheSample)
{
    auto got = answers(run({request(1, "fetch_catalog"),
                            request(2, "fetch_app_info", {{"appId", "com.example.weather"}}),
                            request(3, "fetch_app_info", {{"appId", "com.example.notes"}})}));

    // The active items in the catalogue's order; the one without a version of its own gets its
    // record's latest one.
    json want = json::array();
    json catalogue = read_json(sample_dir / "main.json");
    for (const json& item : catalogue["apps"]) {
        // An item without an "active" member counts as active; only an explicit false leaves it
        // out.
        if (item.value("active", true))
            want.push_back(item);
    }
    // Index 1 counts the active items, after the filter above. A change in the sample's order or
    // in this app's latest record has to be followed here.
    want[1]["version"] = "5.0.1";
    want[1]["min_ios"] = "16.0";
    ASSERT_EQ(got[1].value("ok", false), true) << got[1].dump();
    EXPECT_EQ(got[1]["value"], want);
    // The expected list comes from the same file the site is built from, so these literal titles
    // tie the order to something outside it.
    EXPECT_EQ(got[1]["value"][0]["title"], "Погода Север");
    EXPECT_EQ(got[1]["value"][1]["title"], "Notes Pocket");

    EXPECT_EQ(got[2]["value"], read_json(sample_dir / "info/com.example.weather.json")["data"]);
    EXPECT_EQ(got[3]["value"], read_json(sample_dir / "info/com.example.notes.json")["data"]);
}

// The list holds path steps, a separator, names of dots, a real id followed by a climb, a space,
// an empty id and last a valid id that does not exist. Each must give the same answer, which tells
// nothing of the reason.
TEST_F(VendorSite, IdsOutsideTheAllowedCharactersAreNotFound)
{
    const char* ids[] = {"../x", "1;2", "..", ".hidden", "com.example.weather/../x", "a b", "", "com.example.none"};
    std::vector<std::string> requests;
    for (int i = 0; i < static_cast<int>(std::size(ids)); ++i)
        requests.push_back(request(i + 1, "fetch_app_info", {{"appId", ids[i]}}));
    auto got = answers(run(requests));
    for (int i = 0; i < static_cast<int>(std::size(ids)); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(got[i + 1], json({{"id", i + 1}, {"ok", false}, {"error", not_available}}));
    }
}

TEST_F(VendorSite, ResolveCatalogInstallWithASignedInAccount)
{
    world.write_settings(false);
    // Starts made through world.run do not pass through this fixture's run(), so the service
    // address and CA file are given to the harness itself.
    world.set_options(options());
    for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
        world.tools().install(tool);
    std::string login = request(1, "login_apple", {{"input", {{"email", "anna@x.com"}, {"password", "pw"}}}});
    auto resolve = [](int id, const std::string& app) {
        return request(id, "resolve_catalog_install", {{"input", {{"appId", app}, {"restoreOnly", false}}}});
    };
    // The chess app is archived only: the account's purchases hold both of its versions.
    json held = {{"when", {"list-versions", "1000000003"}},
                 {"steps", json::array({{{"out", json{{"success", true},
                                                      {"externalVersionIdentifiers", {"840000041", "840000037"}}}
                                                     .dump()}}})}};
    // The second start gets a script without a sign-in rule: it works with the session the first
    // start left, and needs only the purchases and the device's answers.
    json script = client_script({held});
    script["ideviceinfo"] = json::array(
        {{{"steps", json::array({{{"out", "ProductVersion: 17.2"}}, {{"out", "UniqueDeviceID: 00008030-AA"}}})}}});
    auto runs = world.run({{{login}, client_script({login_success_rule({"auth", "login"})})},
                           {{resolve(2, "com.example.weather"), resolve(3, "com.example.chess")}, script}});
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0][1].value("ok", false), true) << runs[0][1].dump();

    const json& store = runs[1][2];
    ASSERT_EQ(store.value("ok", false), true) << store.dump();
    EXPECT_EQ(store["value"]["source"], "app_store");
    EXPECT_EQ(store["value"]["version"], "3.2");
    EXPECT_EQ(store["value"]["app_store_id"], "1000000001");
    EXPECT_EQ(store["value"]["message"], "Доступна новая версия в App Store.");

    const json& restore = runs[1][3];
    ASSERT_EQ(restore.value("ok", false), true) << restore.dump();
    EXPECT_EQ(restore["value"]["source"], "restore");
    EXPECT_EQ(restore["value"]["version"], "4.1");
    // The title of a restored app carries the version after the name, here 4.1.
    EXPECT_EQ(restore["value"]["title"], "Шахматы Про 4.1");
}

TEST_F(VendorSite, TheSampleReleaseIsAnnouncedDownloadedAndInstalled)
{
    // The release is published with the site: into the source, the manifest pointed at it on
    // this server, and the site built again while nginx serves it.
    fs::path marker = root() / "release-ran";
    fs::path release = source() / "releases" / release_name;
    // The release is a shell script that writes its first argument into the marker file. The
    // marker then shows both that it ran and what it was started with.
    std::string public_key =
        sign_release(release, "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n", root() / "vendor.key");
    // The key is 64 hex digits, that is 32 bytes. A failed keygen or signing gives an empty string
    // and stops the test here.
    ASSERT_EQ(public_key.size(), 64u) << public_key;
    json manifest = read_json(source() / "ota.json");
    std::string url = nginx->base_url() + "/releases/" + release_name;
    manifest["download_url"] = url;
    std::ofstream(source() / "ota.json") << manifest.dump(2);
    ASSERT_EQ(build_site(source(), site()), 0);

    std::string keys = "--update-keys " + public_key;
    // Check and download share one start and one address. The keys name the public half of the key
    // made above, as the release is signed with no other.
    auto checked = run({request(1, "check_for_update"), request(2, "download_update", {{"url", url}})}, keys);
    auto got = answers(checked);
    EXPECT_EQ(got[1], json({{"id", 1},
                            {"ok", true},
                            {"value",
                             {{"build", "2"},
                              {"download_url", url},
                              {"has_update", true},
                              {"mandatory", false},
                              {"notes", "Исправления и ускорение загрузки каталога"},
                              {"version", "1.0.2"}}}}));
    ASSERT_EQ(got[2].value("ok", false), true) << got[2].dump();
    fs::path saved = got[2]["value"].get<std::string>();
    // Compared with the served file and with the signed source, so neither the site build nor the
    // download may change a byte.
    EXPECT_EQ(read_text(saved), read_text(site() / "releases" / release_name));
    EXPECT_EQ(read_text(saved), read_text(release));
    auto progress = events_named(checked, "ota-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back()["percent"].get<double>(), 100.0);

    auto installed = run({request(1, "install_downloaded_update", {{"path", saved.string()}})}, keys);
    EXPECT_EQ(installed.exit_code, 0);
    // An answer would mean that the program went on running; on success it hands over to the
    // release and ends without one.
    EXPECT_TRUE(answers(installed).empty()) << "the program answered instead of ending";
    // The release runs on its own once the program has ended, so its marker may come later and is
    // waited for, up to 10 seconds.
    ASSERT_TRUE(appears_within(marker, std::chrono::seconds(10)));
    EXPECT_EQ(read_text(marker), "--silent\n");
}

TEST_F(VendorSite, EachSiteStopsItsOwnNginx)
{
    // Taken before stop(), since the checks after it need the number of the process that was
    // running.
    pid_t pid = nginx->nginx_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
    nginx->stop();
    // Signal 0 sends nothing and only asks whether the process exists. One that had ended but was
    // not yet reaped would still answer 0, so stop() has to see it fully gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    // ESRCH means no such process. EPERM would also give -1, but for a process that is still
    // there.
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace dravin::testing::vendor_site
