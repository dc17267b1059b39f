// Hostile tool output through dravin-headless: the process answers and keeps running.

#include "fakes/fake_tools.h"
#include "fakes/hostile_inputs.h"
#include "integration/device_harness.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using nlohmann::json;
using testing::answers;
using testing::request;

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
    auto run = harness.run({request(1, "list_installed_apps"), request(2, "list_installed_apps")});
    EXPECT_EQ(run.exit_code, 0);
    auto by_id = answers(run);
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(by_id[id]["ok"].get<bool>()) << by_id[id].dump();
        EXPECT_EQ(by_id[id]["value"], json::parse(R"([{"bundle_id":"com.example.maps","name":"Maps","version":"5.4"}])"));
    }
}

}  // namespace
}  // namespace dravin
