// install_downloaded_update through the harness, as the Settings page and the update banner
// call it: nothing starts unless the vendor signed it, and a start ends the program with 0.

#include "integration/headless_harness.h"

#include "fakes/release_signing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace dravin {
namespace {

using testing::HeadlessHarness;
using testing::ReleaseKeys;

std::string install_request(const std::filesystem::path& path)
{
    return nlohmann::json{{"id", 1}, {"cmd", "install_downloaded_update"}, {"args", {{"path", path.string()}}}}.dump();
}

nlohmann::json answer_of(const testing::HeadlessRun& run)
{
    for (const auto& line : run.lines) {
        auto value = nlohmann::json::parse(line);
        if (value.contains("id"))
            return value;
    }
    return nullptr;
}

bool appears_within(const std::filesystem::path& path, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SelfUpdateInstall, RefusalsStartNothing)
{
    HeadlessHarness harness;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = harness.root() / "marker";
    std::string program = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    auto unsigned_file = harness.root() / "DravinSetup";
    std::ofstream(unsigned_file, std::ios::binary) << program;
    auto other_key_file = harness.root() / "OtherSetup";
    std::ofstream(other_key_file, std::ios::binary) << ReleaseKeys::make().sign(program);

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string keys_option;
        std::string error;
    };
    const std::string refusal = "Обновление отклонено: файл не подписан разработчиком Dravin.";
    const Case cases[] = {
        {"no such file", harness.root() / "missing", "--update-keys " + keys.public_hex(), "Файл обновления не найден"},
        {"a folder", harness.root(), "--update-keys " + keys.public_hex(), refusal},
        {"unsigned", unsigned_file, "--update-keys " + keys.public_hex(), refusal},
        {"another key", other_key_file, "--update-keys " + keys.public_hex(), refusal},
        {"a build without vendor keys", other_key_file, "", refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = harness.run({install_request(c.path)}, c.keys_option);
        EXPECT_EQ(run.exit_code, 0);
        auto answer = answer_of(run);
        EXPECT_EQ(answer.value("ok", true), false);
        EXPECT_EQ(answer.value("error", ""), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SelfUpdateInstall, SignedInstallerStartsAndTheProgramEnds)
{
    HeadlessHarness harness;
    ReleaseKeys keys = ReleaseKeys::make();
    auto marker = harness.root() / "marker";
    auto release = harness.root() / "DravinSetup";
    std::ofstream(release, std::ios::binary) << keys.sign("#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");

    // A later request is never answered: the program ends once the release has started.
    auto run = harness.run({install_request(release), R"({"id":2,"cmd":"get_app_version_info","args":{}})"},
                           "--update-keys " + keys.public_hex());
    EXPECT_EQ(run.exit_code, 0);
    bool answered_install = false;
    for (const auto& line : run.lines)
        answered_install = answered_install || line.find("\"id\":1") != std::string::npos;
    EXPECT_FALSE(answered_install);
    ASSERT_TRUE(appears_within(marker, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace dravin
