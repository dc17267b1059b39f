// The Debian device tools themselves (libimobiledevice-utils, ideviceinstaller 1.1.1), found
// on the search path, with no iPhone attached: their real "no device" output and exit codes.

#include "fakes/fake_tools.h"
#include "integration/device_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dravin {
namespace {

using nlohmann::json;
using testing::answers;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::request;

TEST(RealDeviceTools, WithoutAnIphoneTheListIsEmptyAndTheDeviceIsNotFound)
{
    for (const char* tool : {"/usr/bin/ideviceinfo", "/usr/bin/idevicepair", "/usr/bin/ideviceinstaller"})
        ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is missing: run scripts/install-deps.sh";

    HeadlessHarness harness;
    FakeToolFolder tools(harness.tools_dir());
    tools.install_app_store_client();  // the lookup refuses every tool operation without it

    auto run = harness.run({
        request(1, "list_connected_devices"),
        request(2, "get_device_info"),
        request(3, "list_installed_apps"),
    });
    ASSERT_EQ(run.exit_code, 0);
    auto answer = answers(run);
    const std::string no_device =
        "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";
    EXPECT_EQ(answer[1], json::parse(R"({"id":1,"ok":true,"value":[]})")) << answer[1].dump();
    EXPECT_EQ(answer[2]["error"], no_device) << answer[2].dump();
    // ideviceinstaller 1.1.1 answers "No device found." only to its own option dialect; the
    // subcommand form would get its usage text and exit code 2 instead.
    EXPECT_EQ(answer[3]["error"], no_device) << answer[3].dump();
}

}  // namespace
}  // namespace dravin
