// The settings, random-key and history commands through dravin-headless, with the real
// libsecret store: against a throwaway gnome-keyring, and with no Secret Service at all.

#include "fakes/keyring_session.h"
#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessHarness;

class SettingsCommands : public ::testing::Test {
protected:
    // The shell command of one headless run over `requests` (one line each); its answers go
    // to answers-<n>.txt.
    std::string headless_command(const std::vector<std::string>& requests)
    {
        int run = runs_++;
        fs::path input = harness.root() / ("requests-" + std::to_string(run) + ".txt");
        std::ofstream file(input, std::ios::binary);
        for (const auto& line : requests)
            file << line << '\n';
        return shell_quote(testing::headless_binary().string()) + " --data-dir " + shell_quote(harness.data_dir().string()) +
               " --home " + shell_quote(harness.home_dir().string()) + " < " + shell_quote(input.string()) + " > " +
               shell_quote(answers_file(run).string());
    }
    fs::path answers_file(int run) const { return harness.root() / ("answers-" + std::to_string(run) + ".txt"); }

    // Answers by request id: the whole line, and its value or error parsed.
    std::map<int, std::string> answers(int run) const
    {
        std::map<int, std::string> lines;
        std::ifstream file(answers_file(run));
        for (std::string line; std::getline(file, line);)
            lines[nlohmann::json::parse(line).at("id").get<int>()] = line;
        return lines;
    }
    static nlohmann::json value(const std::string& line) { return nlohmann::json::parse(line).at("value"); }
    static std::string error(const std::string& line) { return nlohmann::json::parse(line).value("error", "<none>"); }

    std::string save_request(int id, const std::string& mode, const std::string& passphrase_json)
    {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_settings","args":{"settings":{"downloads_dir":")" +
               (harness.data_dir() / "downloads").string() + R"(","exports_dir":"","theme":"light","auto_update":true,)"
               R"("ipatool_keychain_mode":")" + mode + R"(","ipatool_keychain_passphrase":)" + passphrase_json + "}}}";
    }

    HeadlessHarness harness;
    int runs_ = 0;
};

TEST_F(SettingsCommands, FirstRunWithoutASecretService)
{
    std::string run = headless_command({
        R"({"id":1,"cmd":"get_settings","args":{}})",
        R"({"id":2,"cmd":"list_action_history","args":{}})",
        R"({"id":3,"cmd":"get_ipatool_random_passphrase","args":{}})",
        save_request(4, "random", "null"),
        R"({"id":5,"cmd":"save_settings","args":{}})",
        R"({"id":6,"cmd":"save_settings","args":{"settings":{"downloads_dir":"/d","auto_update":true}}})",
    });
    std::string no_bus = "unix:path=" + (harness.root() / "no-bus").string();
    ASSERT_EQ(std::system(("env DISPLAY= DBUS_SESSION_BUS_ADDRESS=" + shell_quote(no_bus) + " " + run).c_str()), 0);
    auto lines = answers(0);
    const std::string data = harness.data_dir().string();
    const std::string home = harness.home_dir().string();
    EXPECT_EQ(lines[1], R"({"id":1,"ok":true,"value":{"downloads_dir":")" + data + R"(/downloads","exports_dir":")" + home +
                            R"(/Downloads/Dravin","theme":"dark","auto_update":true,"lite_design":false,)"
                            R"("detailed_errors":false,"lite_static_loaders":true,"lite_reduce_motion":true,)"
                            R"("lite_simple_scrolling":true,"lite_disable_blur":true,"lite_disable_shadows":true,)"
                            R"("lite_flat_backgrounds":true,"ipatool_keychain_mode":"random",)"
                            R"("ipatool_keychain_passphrase":null,"selected_device_udid":null}})");
    EXPECT_TRUE(fs::is_directory(harness.home_dir() / "Downloads" / "Dravin"));
    EXPECT_EQ(lines[2], R"({"id":2,"ok":true,"value":[]})");
    EXPECT_TRUE(error(lines[3]).starts_with("Ошибка хранилища паролей: ")) << lines[3];
    EXPECT_TRUE(error(lines[4]).starts_with("Ошибка хранилища паролей: ")) << lines[4];
    EXPECT_FALSE(fs::exists(harness.data_dir() / "settings.json"));
    EXPECT_EQ(error(lines[5]), "command save_settings missing required key settings");
    EXPECT_EQ(error(lines[6]), "invalid args `settings` for command `save_settings`: missing field `theme`");
}

TEST_F(SettingsCommands, KeysLiveInTheDesktopKeyringAcrossRestarts)
{
    // The random key is read on the blocking pool, so a command sent after it may run first:
    // each run ends with it, or has it alone.
    std::string first = headless_command({R"({"id":1,"cmd":"get_ipatool_random_passphrase","args":{}})"});
    std::string custom = headless_command({
        save_request(2, "custom", R"("  my own key ")"),
        save_request(5, "custom", R"(" \t ")"),
        R"({"id":3,"cmd":"get_settings","args":{}})",
        R"({"id":4,"cmd":"get_ipatool_random_passphrase","args":{}})",
    });
    std::string restarted = headless_command({
        R"({"id":1,"cmd":"get_settings","args":{}})",
        save_request(2, "random", R"("dropped")"),
        R"({"id":3,"cmd":"get_ipatool_random_passphrase","args":{}})",
    });
    std::string renewing = headless_command({
        R"({"id":4,"cmd":"regenerate_ipatool_random_passphrase","args":{}})",
        R"({"id":5,"cmd":"get_ipatool_random_passphrase","args":{}})",
    });
    ASSERT_EQ(run_in_keyring_session(harness.root(),
                                     first + " && " + custom + " && " + restarted + " && " + renewing),
              0);

    auto before = answers(0);
    std::string key = value(before[1]).get<std::string>();
    before.merge(answers(1));
    EXPECT_EQ(key.size(), 36u);
    EXPECT_EQ(before[2], R"({"id":2,"ok":true,"value":null})");
    EXPECT_EQ(before[5], R"({"id":5,"ok":false,"error":"Укажите свой ключ ipatool или выберите режим «Рандом»"})");
    EXPECT_EQ(value(before[3]).at("ipatool_keychain_passphrase"), "  my own key ") << "the refused save changed nothing";
    EXPECT_EQ(value(before[3]).at("theme"), "light");
    EXPECT_EQ(before[4], R"({"id":4,"ok":false,"error":"Случайный ключ доступен только в режиме «Рандом»"})");

    auto after = answers(2);
    after.merge(answers(3));
    EXPECT_EQ(value(after[1]).at("ipatool_keychain_passphrase"), "  my own key ") << "the protection key outlives the process";
    EXPECT_EQ(after[2], R"({"id":2,"ok":true,"value":null})");
    EXPECT_EQ(value(after[3]).get<std::string>(), key) << "the same key after a restart";
    std::string renewed = value(after[4]).get<std::string>();
    EXPECT_NE(renewed, key);
    EXPECT_EQ(value(after[5]).get<std::string>(), renewed);

    std::ifstream file(harness.data_dir() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find(R"("ipatool_keychain_passphrase": null)"), std::string::npos) << text;
}

TEST_F(SettingsCommands, CustomPassphraseIsStoredProtected)
{
    std::string run = headless_command({save_request(1, "custom", R"("visible-secret")")});
    ASSERT_EQ(run_in_keyring_session(harness.root(), run), 0);
    EXPECT_EQ(answers(0)[1], R"({"id":1,"ok":true,"value":null})");
    std::ifstream file(harness.data_dir() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text.find("visible-secret"), std::string::npos);
    EXPECT_NE(text.find(R"("ipatool_keychain_passphrase": "dravin-secretbox:v1:)"), std::string::npos) << text;
    EXPECT_EQ(fs::status(harness.data_dir() / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsCommands, HistoryOfTheSelectedDevice)
{
    std::ofstream(harness.data_dir() / "settings.json") << R"({"downloads_dir": "/d", "theme": "dark",
        "auto_update": true, "ipatool_keychain_mode": "random", "selected_device_udid": "U1"})";
    std::ofstream(harness.data_dir() / "cache.json") << R"({"action_history": [
        {"id": "a", "device_udid": "U2", "title": "A", "subtitle": "", "status": "done", "kind": "install", "finished_at": 3},
        {"id": "b", "account_email": "x@y.z", "device_udid": "U1", "title": "B", "subtitle": "1", "status": "failed",
         "kind": "export", "finished_at": 1},
        {"id": "c", "device_udid": "U1", "title": "C", "subtitle": "", "status": "done", "kind": "install", "finished_at": 2}]})";
    std::string run = headless_command({R"({"id":1,"cmd":"list_action_history","args":{}})"});
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_EQ(answers(0)[1],
              R"({"id":1,"ok":true,"value":[{"id":"c","device_udid":"U1","title":"C","subtitle":"","status":"done",)"
              R"("kind":"install","finished_at":2},{"id":"b","account_email":"x@y.z","device_udid":"U1","title":"B",)"
              R"("subtitle":"1","status":"failed","kind":"export","finished_at":1}]})");
}

}  // namespace
}  // namespace dravin
