// A real gnome-keyring-daemon on a private session bus, stopped by its own pid (SIGSTOP): it
// answers nothing, as a hung daemon does, and every Secret Service call waits for the bus's
// time-out. The commands that need the store wait; every other command answers meanwhile, and
// the harness ends soon after its input closes however many store calls still wait.

#include "integration/headless_harness.h"
#include "integration/keyring_daemon.h"
#include "integration/live_headless.h"

#include "common/atomic_file.h"
#include "fakes/fake_tools.h"
#include "fakes/keyring_session.h"
#include "fakes/stock_client_rules.h"

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace dravin {
namespace {

using namespace std::chrono_literals;
using testing::EndedOnFailure;
using testing::HeadlessHarness;
using testing::KeyringDaemon;
using testing::LiveHeadless;
using testing::LiveOptions;

class FrozenKeyring : public ::testing::Test {
protected:
    LiveOptions in_keyring_session()
    {
        LiveOptions options;
        options.launcher = {keyring_session_launcher_telling_pid(harness.root(), harness.root() / "keyring.pid").string()};
        return options;
    }
    std::string save_settings_line(int id, const char* mode, const char* passphrase)
    {
        const std::string downloads = (harness.root() / "cache").string();
        const std::string exports = (harness.root() / "exports").string();
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_settings","args":{"settings":{"downloads_dir":")" +
               downloads + R"(","exports_dir":")" + exports +
               R"(","theme":"dark","auto_update":false,"ipatool_keychain_mode":")" + mode +
               R"(","ipatool_keychain_passphrase":)" + passphrase + "}}}";
    }
    static void expect_answered_before(LiveHeadless& program, int id, int pending)
    {
        auto answer = program.wait_answer(id, 120s);
        ASSERT_TRUE(answer) << "command " << id << " never answered";
        EXPECT_EQ((*answer)["ok"], true) << answer->dump();
        EXPECT_FALSE(program.wait_answer(pending, 0ms)) << "command " << id << " answered only after the store's call "
                                                        << pending;
    }

    HeadlessHarness harness;
    KeyringDaemon daemon{harness.root() / "keyring.pid"};
};

TEST_F(FrozenKeyring, OnlyTheStoreCallsWaitAndTheHarnessEndsSoonAfterItsInput)
{
    LiveHeadless program(harness, in_keyring_session());
    EndedOnFailure guard(program);
    ASSERT_TRUE(daemon.found()) << "the keyring session did not start";
    program.send(save_settings_line(1, "custom", R"("тайный ключ")"));
    auto saved = program.wait_answer(1);
    ASSERT_TRUE(saved);
    ASSERT_EQ((*saved)["ok"], true) << saved->dump();
    const std::string settings_before = read_whole_file(harness.data_dir() / "settings.json").value();

    daemon.freeze();
    // The custom key is opened through the store; the folders are not.
    program.send(R"({"id":2,"cmd":"get_settings","args":{}})");
    program.send(R"({"id":3,"cmd":"get_exports_dir","args":{}})");
    program.send(R"({"id":4,"cmd":"get_cache_size","args":{}})");
    expect_answered_before(program, 3, 2);
    expect_answered_before(program, 4, 2);

    // Eight passphrase calls waiting on the store leave the blocking work answering.
    for (int id = 10; id < 18; ++id)
        program.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_ipatool_random_passphrase","args":{}})");
    program.send(R"({"id":20,"cmd":"list_action_history","args":{}})");
    program.send(R"({"id":21,"cmd":"list_cached_ipas","args":{}})");
    program.send(R"({"id":22,"cmd":"list_install_jobs","args":{}})");
    for (int id : {20, 21, 22})
        expect_answered_before(program, id, 10);

    // A save and a new key wait too; a cheap command sent right behind them does not.
    program.send(save_settings_line(30, "random", "null"));
    program.send(R"({"id":31,"cmd":"get_app_version_info","args":{}})");
    program.send(R"({"id":32,"cmd":"regenerate_ipatool_random_passphrase","args":{}})");
    program.send(R"({"id":33,"cmd":"get_exports_dir","args":{}})");
    expect_answered_before(program, 31, 30);
    expect_answered_before(program, 33, 32);

    // The waiting calls are left: none was answered as done, so nothing was saved half.
    program.close_input();
    auto ended = program.ended_within(60s);
    ASSERT_TRUE(ended) << "the harness waited for the store after its input closed";
    EXPECT_EQ(*ended, 0);
    EXPECT_FALSE(program.wait_answer(30, 0ms));
    EXPECT_EQ(read_whole_file(harness.data_dir() / "settings.json").value(), settings_before);
}

TEST_F(FrozenKeyring, ADaemonKilledMidCallAnswersTheStoreTextAndOthersGoOn)
{
    LiveHeadless program(harness, in_keyring_session());
    EndedOnFailure guard(program);
    ASSERT_TRUE(daemon.found()) << "the keyring session did not start";
    daemon.freeze();
    program.send(R"({"id":1,"cmd":"get_ipatool_random_passphrase","args":{}})");
    program.send(R"({"id":2,"cmd":"list_install_jobs","args":{}})");
    expect_answered_before(program, 2, 1);
    daemon.kill();

    auto passphrase = program.wait_answer(1, 120s);
    ASSERT_TRUE(passphrase) << "the passphrase call never answered";
    EXPECT_EQ((*passphrase)["ok"], false) << passphrase->dump();
    EXPECT_EQ((*passphrase)["error"].get<std::string>().rfind("Ошибка хранилища паролей: ", 0), 0u) << passphrase->dump();
    program.send(R"({"id":3,"cmd":"get_exports_dir","args":{}})");
    auto exports = program.wait_answer(3);
    ASSERT_TRUE(exports);
    EXPECT_EQ((*exports)["ok"], true) << exports->dump();
    EXPECT_EQ(program.finish(), 0);
}

TEST_F(FrozenKeyring, TheSavedAccountsAnswerAtOnceAndTheStatusTellsTheStoreNotTheSession)
{
    FakeToolFolder tools(harness.tools_dir());
    tools.install_app_store_client();
    tools.script({{"ipatool", nlohmann::json::array({testing::auth_info_answer_rule("anna@x.com")})}});
    const std::filesystem::path data = harness.data_dir();
    ASSERT_TRUE(write_file_atomically(data / "cache.json",
                                      R"({"apple_accounts":[{"email":"anna@x.com","added_at":5},)"
                                      R"({"email":"bob@x.com","added_at":6}],"active_account_email":"anna@x.com"})"));
    for (const auto& folder : {harness.home_dir() / ".ipatool", data / "accounts" / "anna_x_com"}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "account") << "token-of-anna";
    }
    std::filesystem::create_directories(data / "accounts" / "bob_x_com");
    std::ofstream(data / "accounts" / "bob_x_com" / "account") << "token-of-bob";

    LiveHeadless program(harness, in_keyring_session());
    EndedOnFailure guard(program);
    ASSERT_TRUE(daemon.found()) << "the keyring session did not start";
    program.send(R"({"id":1,"cmd":"get_auth_status","args":{}})");
    auto answering = program.wait_answer(1, 60s);
    ASSERT_TRUE(answering);
    EXPECT_EQ((*answering)["value"]["accounts"][0]["session_state"], "active") << answering->dump();

    daemon.freeze();
    program.send(R"({"id":2,"cmd":"get_auth_status","args":{}})");
    program.send(R"({"id":3,"cmd":"get_auth_status","args":{"check_session":false}})");
    expect_answered_before(program, 3, 2);
    auto listed = program.wait_answer(3, 0ms);
    ASSERT_TRUE(listed);
    const auto& accounts = (*listed)["value"]["accounts"];
    ASSERT_EQ(accounts.size(), 2u) << listed->dump();
    EXPECT_EQ(accounts[0]["email"], "anna@x.com");
    EXPECT_EQ(accounts[0]["session_state"], "saved");
    EXPECT_EQ(accounts[1]["session_state"], "saved");

    daemon.kill();
    auto status = program.wait_answer(2, 120s);
    ASSERT_TRUE(status) << "the status never answered";
    const auto& active = (*status)["value"]["accounts"][0];
    EXPECT_EQ(active["session_state"], "saved") << "neither damaged nor expired: " << status->dump();
    EXPECT_TRUE(active.value("session_error", "").starts_with("Ошибка хранилища паролей: ")) << status->dump();
    EXPECT_EQ((*status)["value"]["authenticated"], false);
    EXPECT_EQ(program.finish(), 0);
    EXPECT_EQ(read_whole_file(harness.home_dir() / ".ipatool" / "account").value(), "token-of-anna");
    EXPECT_EQ(read_whole_file(data / "accounts" / "anna_x_com" / "account").value(), "token-of-anna");
}

// A second sign-in sets the active Apple ID's session aside, then needs the client's key from
// the keyring, which stops answering just then. The sign-in fails with the store's own text,
// and the active Apple ID's session is back at once: once the keyring answers again it is
// active, with no restart.
TEST_F(FrozenKeyring, ASignInTheKeyringStopsDuringLeavesTheActiveAppleIdActive)
{
    using nlohmann::json;
    testing::FakeToolFolder tools(harness.tools_dir());
    tools.install_app_store_client();
    const auto checking = harness.root() / "checking-the-folder";
    json held_check = testing::auth_info_rule();
    held_check["times"] = 1;
    held_check["steps"] = json::array({{{"write_file", checking.string()}, {"content", "x"}},
                                       {{"sleep_ms", 1500}},
                                       {{"auth_info", true}}});
    json first_check = testing::auth_info_rule();
    first_check["times"] = 1;
    tools.script({{"ipatool", json::array({first_check, held_check, testing::auth_info_rule(),
                                           testing::sign_in_rule({"auth", "login"}), testing::revoke_rule()})}});
    auto login = [](int id, const char* email) {
        return json{{"id", id}, {"cmd", "login_apple"}, {"args", {{"input", {{"email", email}, {"password", "pw"}}}}}}
            .dump();
    };

    LiveHeadless program(harness, in_keyring_session());
    EndedOnFailure guard(program);
    // Gone before the harness on a failure: the daemon would hold the harness's output open.
    struct DaemonEndedOnFailure {
        KeyringDaemon& daemon;
        ~DaemonEndedOnFailure()
        {
            if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0)
                daemon.kill();
        }
    } daemon_guard{daemon};
    auto text_of = [](const std::filesystem::path& path) {
        auto text = read_whole_file(path);
        return text ? *text : std::string("<unreadable>");
    };
    ASSERT_TRUE(daemon.found()) << "the keyring session did not start";
    program.send(login(1, "anna@x.com"));
    auto anna = program.wait_answer(1);
    ASSERT_TRUE(anna);
    ASSERT_EQ((*anna)["ok"], true) << anna->dump();
    const std::string annas_session = text_of(harness.home_dir() / ".ipatool" / "account");

    // The client is asked whose session the folder holds, with the key read before; the
    // keyring stops while it answers, before the key is read again for the sign-in itself.
    program.send(login(2, "carl@x.com"));
    ASSERT_TRUE(testing::appears_within(checking, std::chrono::seconds(60)));
    daemon.freeze();
    auto carl = program.wait_answer(2, 120s);
    ASSERT_TRUE(carl) << "the sign-in never answered";
    EXPECT_EQ((*carl)["ok"], false) << carl->dump();
    EXPECT_EQ((*carl)["error"].get<std::string>().rfind("Ошибка хранилища паролей: ", 0), 0u) << carl->dump();
    // Compared, never printed: the file holds the client's session.
    EXPECT_TRUE(text_of(harness.home_dir() / ".ipatool" / "account") == annas_session) << "anna's session is not back";
    auto owner = json::parse(text_of(harness.data_dir() / "accounts" / "ipatool-owner.json"), nullptr, false);
    EXPECT_EQ(owner["changing"], false) << owner.dump();
    EXPECT_EQ(owner["owner"], "anna@x.com") << owner.dump();

    daemon.thaw();
    program.send(R"({"id":3,"cmd":"get_auth_status","args":{}})");
    auto status = program.wait_answer(3, 120s);
    ASSERT_TRUE(status);
    ASSERT_EQ((*status)["ok"], true) << status->dump();
    EXPECT_EQ((*status)["value"]["authenticated"], true) << status->dump();
    EXPECT_EQ((*status)["value"]["email"], "anna@x.com");
    ASSERT_EQ((*status)["value"]["accounts"].size(), 1u) << status->dump();
    EXPECT_EQ((*status)["value"]["accounts"][0]["session_state"], "active") << status->dump();
    EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace dravin
