// Hostile tool output through dravin-headless: the process answers and keeps running.

#include "fakes/fake_tools.h"
#include "fakes/hostile_inputs.h"
#include "fakes/ipa_builder.h"
#include "integration/device_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dravin {
namespace {

using nlohmann::json;
using testing::answers;
using testing::request;

// The script answers the --xml call with the deep plist and the plain list with one line of text,
// so the expected app can only have come from the text.
TEST(HostileInputs, DeepPlistFromTheAppListToolFallsBackToThePlainList)
{
    testing::HeadlessHarness harness;
    testing::FakeToolFolder tools(harness.tools_dir());
    tools.install_app_store_client();
    for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
        tools.install(tool);
    // 200,000 nested arrays once overflowed the stack inside libplist.
    tools.script(
        {{"ideviceinstaller",
          {{{"when", {"-h"}},
            {"steps", json::array({{{"out", "Usage: ideviceinstaller OPTIONS"}},
                                   {{"out", "COMMANDS:"}},
                                   {{"out", "  list                List installed apps. Options:"}}})}},
           {{"when", {"--xml"}}, {"steps", json::array({{{"out", testing::deep_xml_plist(200000)}}})}},
           {{"when", {"list"}}, {"steps", json::array({{{"out", "com.example.maps, \"5.4\", \"Maps\""}}})}}}}});
    // The same command is sent twice in one run: the second answer shows that the process outlived
    // the first deep plist.
    auto run = harness.run({request(1, "list_installed_apps"), request(2, "list_installed_apps")});
    EXPECT_EQ(run.exit_code, 0);
    auto by_id = answers(run);
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(by_id[id]["ok"].get<bool>()) << by_id[id].dump();
        EXPECT_EQ(by_id[id]["value"], json::parse(R"([{"bundle_id":"com.example.maps","name":"Maps","version":"5.4"}])"));
    }
}

TEST(HostileInputs, DeepInfoPlistsInTheDownloadsFolderReadAsWithoutMetadata)
{
    namespace fs = std::filesystem;
    testing::HeadlessHarness harness;
    // The first run only asks where the downloads folder is. The archives must be written there
    // before the second run, which works on the same data and home folders.
    auto settings = answers(harness.run({request(1, "get_settings")}));
    fs::path downloads = settings[1]["value"].value("downloads_dir", "");
    ASSERT_FALSE(downloads.empty()) << settings[1].dump();
    fs::create_directories(downloads);
    // 200,000 nested XML arrays (a 5 KB archive) and 100,000 nested binary ones both once
    // overflowed the stack inside libplist.
    const std::vector<std::pair<std::string, std::string>> deep = {
        {"DeepXml.ipa", testing::deep_xml_plist(200000)},
        {"DeepBinary.ipa", testing::deep_binary_plist(100000)},
    };
    for (const auto& [name, plist] : deep) {
        // The plist text goes into the archive as it is, while the good archive below is built
        // from separate keys by app_ipa.
        testing::IpaContents contents{{{"Payload/Deep.app/Info.plist", plist}}, std::nullopt};
        ASSERT_TRUE(testing::write_zip(downloads / name, contents)) << name;
    }
    ASSERT_TRUE(testing::write_zip(downloads / "Good.ipa",
                                   testing::app_ipa("Good", {{"CFBundleIdentifier", "com.good"},
                                                             {"CFBundleDisplayName", "Good"},
                                                             {"CFBundleShortVersionString", "1.0"}})));

    auto run = harness.run({request(1, "list_cached_ipas"), request(2, "get_cache_size")});
    EXPECT_EQ(run.exit_code, 0);
    auto by_id = answers(run);
    ASSERT_TRUE(by_id[1].value("ok", false)) << by_id[1].dump();
    // Keyed by file name, so the checks don't depend on the order in which the program lists the
    // archives.
    std::map<std::string, json> listed;
    for (const auto& ipa : by_id[1]["value"])
        listed[ipa["filename"].get<std::string>()] = ipa;
    // This must stop the test when an archive is missing: listed[name] would insert a null value
    // for it, and the is_null checks below would then pass without having tested anything.
    ASSERT_EQ(listed.size(), 3u) << by_id[1].dump();
    for (const auto& [name, plist] : deep) {
        SCOPED_TRACE(name);
        for (const char* key : {"bundle_id", "name", "version"})
            EXPECT_TRUE(listed[name][key].is_null()) << key;
    }
    // The control case: metadata is still read from a sound archive that lies beside the two deep
    // ones, so the nulls above don't come from reading nothing at all.
    EXPECT_EQ(listed["Good.ipa"]["bundle_id"], "com.good");
    EXPECT_EQ(listed["Good.ipa"]["version"], "1.0");
    EXPECT_TRUE(by_id[2].value("ok", false)) << "the next command is answered: " << by_id[2].dump();
}

}  // namespace
}  // namespace dravin
