// The Apple ID commands through dravin-headless against stand-ins of the client's releases
// users install: 2.7 with the desktop's XDG folders set, 2.3.1, and 2.3.0 and older, which
// can no longer sign in; and the sign-in failures each told as what they are.

#include "integration/account_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::failing_rule;
using testing::login_success_rule;
using testing::request;

// Compared whole with the answer's error, so a change of one character in the program's message
// fails the refusal test.
const std::string old_client_text =
    "Установленная версия ipatool слишком старая: нужна ipatool 2.3.1 или новее. Обновите ipatool и повторите попытку.";

std::string login(int id, const std::string& email, json extra = json::object())
{
    json input = {{"email", email}, {"password", "pw-of-" + email}};
    input.update(extra);
    return request(id, "login_apple", {{"input", input}});
}
std::string status(int id) { return request(id, "get_auth_status"); }
std::string switch_to(int id, const std::string& email)
{
    return request(id, "switch_apple_account", {{"input", {{"email", email}}}});
}
// Tests compare the whole answer with this object, so an extra member, or a value left out instead
// of sent as null, counts as a failure.
json ok_null(int id) { return {{"id", id}, {"ok", true}, {"value", nullptr}}; }

json release_script(std::vector<json> rules, const std::string& release)
{
    json script = client_script(std::move(rules));
    script["ipatool_version"] = release;
    return script;
}

// Keeps the order of the answer, so a comparison with a list also checks which account comes
// first. at() throws when a member is absent, so a failed answer ends the test with an exception
// instead of passing for an empty list.
std::vector<std::pair<std::string, std::string>> session_states(const json& answer)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& account : answer.at("value").at("accounts"))
        rows.emplace_back(account.at("email"), account.at("session_state"));
    return rows;
}

// GoogleTest builds a new fixture for each test, so tests share no profile. Cases looped over
// inside one test do share world, and have to clear what the case before them left, or make an
// AccountHarness of their own.
class ClientReleases : public ::testing::Test {
protected:
    ClientReleases() { world.write_settings(false); }

    // These two only compute paths under the harness root and create nothing. That is why a test
    // can take an ipatool folder found there as proof that something was put there.
    fs::path state_home() const { return world.harness().root() / "desktop-state"; }
    fs::path data_home() const { return world.harness().root() / "desktop-data"; }
    void set_desktop_folders()
    {
        world.set_variables({"XDG_STATE_HOME=" + state_home().string(), "XDG_DATA_HOME=" + data_home().string()});
    }
    // Every run of the client was given neither XDG variable and kept its folder in the profile.
    void expect_client_kept_its_folder() const
    {
        // Counted because the loop checks nothing when no ipatool call was recorded; the check
        // after it then fails instead of passing on an empty list.
        std::size_t runs = 0;
        for (const auto& call : world_tools().invocations()) {
            if (call["program"] != "ipatool")
                continue;
            ++runs;
            // The default "?" differs from the expected empty string, so a record without the
            // member fails just like one that holds a path.
            EXPECT_EQ(call.value("xdg_state_home", "?"), "") << call.dump();
            EXPECT_EQ(call.value("xdg_data_home", "?"), "") << call.dump();
            // Calls recorded with a negative rule are held to the two XDG checks only; the folder
            // is compared just for those with a rule of zero or more.
            if (call["rule"] >= 0)
                EXPECT_EQ(call.value("folder", ""), world.client_dir().string()) << call.dump();
        }
        EXPECT_GT(runs, 0u);
    }
    // Anna and Bob signed in with a 2.7 client, one start each, then Anna again: every step
    // succeeds and each keeps a session.
    void sign_in_two_and_switch_back()
    {
        // Each entry is one start of the program with its requests. Only the first brings a
        // script; the later ones pass std::nullopt. Sessions therefore have to outlive the process
        // to be seen by the next start.
        auto runs = world.run({
            {{login(1, "anna@x.com")}, release_script({login_success_rule({"auth", "login"})}, "2.7.0")},
            {{login(2, "bob@x.com")}, std::nullopt},
            {{switch_to(3, "anna@x.com")}, std::nullopt},
            {{status(4)}, std::nullopt},
        });
        // Guards the indexing below. The request ids run on across the starts, so the answer to id
        // 2 is runs[1][2], which is why the loop reads runs[id - 1][id].
        ASSERT_EQ(runs.size(), 4u);
        for (int id : {1, 2, 3})
            EXPECT_EQ(runs[id - 1][id], ok_null(id));
        EXPECT_EQ(session_states(runs[3][4]), (std::vector<std::pair<std::string, std::string>>{
                                                  {"anna@x.com", "active"}, {"bob@x.com", "saved"}}));
    }
    // The cast lets the const check above call tools() on world. It is well defined because the
    // fixture object itself is not const, and the const reference handed back keeps callers to
    // reading.
    const testing::FakeToolFolder& world_tools() const { return const_cast<AccountHarness&>(world).tools(); }

    AccountHarness world;
};

// 2.7 would move its folder under the desktop's XDG folders and the copies would see no session.
TEST_F(ClientReleases, TheDesktopsXdgFoldersNeverReachTheClient)
{
    // Has to come before the first start, so that every run of the program in this test sees the
    // desktop's variables.
    set_desktop_folders();
    sign_in_two_and_switch_back();
    const std::string anna = AccountHarness::read(world.copy_dir("anna_x_com") / "account");
    const std::string bob = AccountHarness::read(world.copy_dir("bob_x_com") / "account");
    EXPECT_EQ(world.session_email(world.copy_dir("anna_x_com") / "account"), "anna@x.com");
    EXPECT_EQ(world.session_email(world.copy_dir("bob_x_com") / "account"), "bob@x.com");
    // Bob signed in while Anna's session was in the client's folder. Different bytes in the two
    // copies show that neither was written over the other.
    EXPECT_NE(anna, bob);
    // Anna was switched to last, so the client's folder must hold her saved copy byte for byte,
    // not Bob's session.
    EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), anna);
    EXPECT_FALSE(fs::exists(state_home() / "ipatool"));
    EXPECT_FALSE(fs::exists(data_home() / "ipatool"));
    expect_client_kept_its_folder();
}

// What a 2.7 client run by hand in that desktop did to the folder of the desktop user's own
// Dravin (no --home).
TEST_F(ClientReleases, AFolderMovedByAHandRunClientComesBack)
{
    world.run_as_home_user();
    json script = release_script({login_success_rule({"auth", "login"})}, "2.7.0");
    world.run({{{login(1, "anna@x.com")}, script}});
    const std::string anna = AccountHarness::read(world.client_dir() / "account");
    // The later comparisons are with this text. If it were the placeholder for an absent file,
    // they could match without any session being there.
    ASSERT_NE(anna, "<missing>");

    // profile_folder_too leaves a folder in the profile beside the one under XDG, and comes_back
    // tells whether the program is expected to move the latter home. With both present there is no
    // free place to move it to.
    struct Case {
        const char* name;
        fs::path moved_to;
        bool profile_folder_too;
        bool comes_back;
    };
    const Case cases[] = {
        {"moved under the state folder", state_home() / "ipatool", false, true},
        {"moved under the data folder", data_home() / "ipatool", false, true},
        {"both there: both stay", state_home() / "ipatool", true, false},
    };
    set_desktop_folders();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the XDG side is cleared. The client's folder is not made anew: the second case
        // moves the very folder that the first case brought back, so a folder that stayed away
        // would make the rename below throw.
        fs::remove_all(state_home());
        fs::remove_all(data_home());
        // For the data folder the state variable is set to an empty value, so the folder has to be
        // found through XDG_DATA_HOME alone.
        if (c.moved_to.parent_path() == data_home())
            world.set_variables({"XDG_STATE_HOME=", "XDG_DATA_HOME=" + data_home().string()});
        else
            set_desktop_folders();
        // A rename does not create the parent of its target, and both parents were removed at the
        // top of the loop.
        fs::create_directories(c.moved_to.parent_path());
        // The copy leaves the profile's folder in place and makes the "both there" case; the
        // rename takes it away, as a move by the client would.
        if (c.profile_folder_too)
            fs::copy(world.client_dir(), c.moved_to, fs::copy_options::recursive);
        else
            fs::rename(world.client_dir(), c.moved_to);
        // A plain status request is all that runs here. The folder has to come back at a start
        // without any sign-in or switch.
        auto runs = world.run({{{status(1)}, std::nullopt}});
        EXPECT_EQ(session_states(runs[0][1]), (std::vector<std::pair<std::string, std::string>>{{"anna@x.com", "active"}}));
        EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), anna);
        // Equal to "not moved back": the XDG folder must be gone in the first two cases and still
        // exist in the third.
        EXPECT_EQ(fs::exists(c.moved_to), !c.comes_back);
        if (!c.comes_back)
            EXPECT_EQ(AccountHarness::read(c.moved_to / "account"), anna) << "nothing of the other folder is lost";
    }
}

// A profile given with --home stands alone: the desktop's XDG folders are another user's, and
// their ipatool folders are neither read nor moved into the profile.
TEST_F(ClientReleases, AProfileGivenOnTheCommandLineLeavesTheDesktopsFoldersAlone)
{
    struct Case {
        const char* name;
        fs::path users_folder;
    };
    const Case cases[] = {
        {"under the state folder", state_home() / "ipatool"},
        {"under the data folder", data_home() / "ipatool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the test before, each case begins without accounts, cache or client folder.
        // Otherwise Anna's session from the first case could make the second pass even if its own
        // sign-in kept nothing.
        fs::remove_all(state_home());
        fs::remove_all(data_home());
        fs::remove_all(world.client_dir());
        fs::remove_all(world.harness().data_dir() / "accounts");
        fs::remove(world.harness().data_dir() / "cache.json");
        set_desktop_folders();
        if (c.users_folder.parent_path() == data_home())
            world.set_variables({"XDG_STATE_HOME=", "XDG_DATA_HOME=" + data_home().string()});
        // Plain marker texts, compared word for word at the end, so that reading the folder into
        // the profile, moving it or writing into it would show.
        AccountHarness::write(c.users_folder / "account", "the desktop user's own session");
        AccountHarness::write(c.users_folder / "cookies", "the desktop user's cookies");

        // The status is asked in a second start, so the session it reports comes from what the
        // first one left on disk.
        auto runs = world.run({
            {{login(1, "anna@x.com")}, release_script({login_success_rule({"auth", "login"})}, "2.7.0")},
            {{status(2)}, std::nullopt},
        });
        EXPECT_EQ(runs[0][1], ok_null(1));
        EXPECT_EQ(session_states(runs[1][2]),
                  (std::vector<std::pair<std::string, std::string>>{{"anna@x.com", "active"}}));
        EXPECT_EQ(AccountHarness::read(c.users_folder / "account"), "the desktop user's own session");
        EXPECT_EQ(AccountHarness::read(c.users_folder / "cookies"), "the desktop user's cookies");
        // Anna's session is looked for in the profile's own client folder as well as in her copy,
        // since an untouched desktop folder alone would not show where the sign-in went.
        EXPECT_EQ(world.session_email(world.client_dir() / "account"), "anna@x.com");
        EXPECT_EQ(world.session_email(world.copy_dir("anna_x_com") / "account"), "anna@x.com");
    }
}

// Anna and Zed signed in in Dravin, Anna active; then a sign-in by hand with a third Apple ID
// (the client run in a shell where no session bus answers, so it keeps the session in its
// folder), and a switch to Zed and back. The hand-made session is no Apple ID's of Dravin's:
// it is never saved as a copy, and the switch puts the active Apple ID's copy back in its
// place. A 2.7 client given $XDG_STATE_HOME (or $XDG_DATA_HOME) moved the folder there; it
// comes back to ~/.ipatool.
TEST_F(ClientReleases, ASessionSignedInByHandIsNeverSavedAsAnAppleIdsCopy)
{
    struct Case {
        const char* name;
        const char* desktop_variable;  // the XDG variable of the desktop, or null
        bool dravins_key;              // the hand run was given Dravin's keychain passphrase
    };
    const Case cases[] = {
        {"with Dravin's key", nullptr, true},
        {"with a key of its own", nullptr, false},
        {"2.7 moving the folder under $XDG_STATE_HOME", "XDG_STATE_HOME", true},
        {"2.7 moving the folder under $XDG_DATA_HOME", "XDG_DATA_HOME", true},
    };
    world.run_as_home_user();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case signs in from nothing. A copy or moved folder left by the case before would
        // otherwise answer for this one.
        fs::remove_all(world.harness().data_dir() / "accounts");
        fs::remove(world.harness().data_dir() / "cache.json");
        fs::remove_all(world.client_dir());
        fs::remove_all(state_home());
        fs::remove_all(data_home());
        const bool moved = c.desktop_variable != nullptr;
        // moved is tested first because building a std::string from the null desktop_variable is
        // undefined. Without a variable the state folder is chosen, and only the last checks use
        // it, to see that no ipatool folder appeared there.
        const fs::path desktop_folder =
            moved && std::string(c.desktop_variable) == "XDG_DATA_HOME" ? data_home() : state_home();
        // One text serves both the program's environment and the hand run below, so the two agree
        // on where the folder goes.
        const std::string desktop_assignment =
            moved ? std::string(c.desktop_variable) + "=" + desktop_folder.string() : std::string();
        world.set_variables(moved ? std::vector<std::string>{desktop_assignment} : std::vector<std::string>{});

        auto signed_in = world.run({
            {{login(1, "anna@x.com")}, release_script({login_success_rule({"auth", "login"})}, "2.7.0")},
            {{login(2, "zed@x.com")}, std::nullopt},
            {{switch_to(3, "anna@x.com")}, std::nullopt},
        });
        for (int id : {1, 2, 3})
            EXPECT_EQ(signed_in[id - 1][id], ok_null(id));
        // Kept as bytes, to be compared after the switches. An email alone would not show that the
        // copy had been rewritten.
        const std::string annas_copy = AccountHarness::read(world.copy_dir("anna_x_com") / "account");
        ASSERT_EQ(world.session_email(world.copy_dir("anna_x_com") / "account"), "anna@x.com");

        const std::string key = c.dravins_key ? world.passphrase() : std::string("the user's own key");
        // env -i drops the whole environment of the test, so the client gets only what is listed
        // here. HOME is the parent of the client's folder, which puts the hand-made session where
        // Dravin keeps its own. Both bus variables name paths that do not exist. The XDG
        // assignment stands before the program because env takes assignments only up to the
        // command.
        std::string hand_run = "env -i PATH=/usr/bin:/bin HOME=" +
                               shell_quote(world.client_dir().parent_path().string()) +
                               " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent XDG_RUNTIME_DIR=/nonexistent " +
                               (moved ? shell_quote(desktop_assignment) + " " : std::string()) +
                               shell_quote((world.harness().tools_dir() / "ipatool").string()) +
                               " auth login -e third@x.com -p pw-of-third --non-interactive --keychain-passphrase " +
                               shell_quote(key) + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(hand_run.c_str()), 0);
        const fs::path hand_folder = moved ? desktop_folder / "ipatool" : world.client_dir();
        ASSERT_TRUE(fs::exists(hand_folder / "account"));
        // Confirms the starting point: with an XDG variable the hand run has taken the folder out
        // of the profile, and without one it is still there.
        EXPECT_EQ(fs::exists(world.client_dir()), !moved);
        // Under the user's own key the test goes no further than the existence of the account
        // file; the email is looked up only when the passphrase is Dravin's.
        if (c.dravins_key)
            ASSERT_EQ(world.session_email(hand_folder / "account"), "third@x.com");

        auto switched = world.run({
            {{switch_to(4, "zed@x.com")}, std::nullopt},
            {{switch_to(5, "anna@x.com")}, std::nullopt},
            {{status(6)}, std::nullopt},
        });
        EXPECT_EQ(switched[0][4], ok_null(4));
        EXPECT_EQ(switched[1][5], ok_null(5)) << "not: Восстановлена сессия другого Apple ID (third@x.com)";
        EXPECT_EQ(session_states(switched[2][6]), (std::vector<std::pair<std::string, std::string>>{
                                                      {"anna@x.com", "active"}, {"zed@x.com", "saved"}}));
        EXPECT_EQ(AccountHarness::read(world.copy_dir("anna_x_com") / "account"), annas_copy);
        EXPECT_EQ(world.session_email(world.copy_dir("zed_x_com") / "account"), "zed@x.com");
        EXPECT_EQ(world.session_email(world.client_dir() / "account"), "anna@x.com");
        EXPECT_FALSE(fs::exists(desktop_folder / "ipatool")) << "the moved folder came back to ~/.ipatool";
        EXPECT_FALSE(fs::exists(world.harness().data_dir() / "accounts" / "third_x_com"));
    }
}

// Bad input: the XDG path of the client's folder is a file.
TEST_F(ClientReleases, AFileWhereTheXdgFolderWouldBeIsLeftAloneAndNothingIsLost)
{
    set_desktop_folders();
    // The file takes the very path at which an ipatool folder would stand. It is written before
    // the first start, so all four starts of the helper meet it.
    AccountHarness::write(state_home() / "ipatool", "a file of the user's");
    sign_in_two_and_switch_back();
    EXPECT_EQ(AccountHarness::read(state_home() / "ipatool"), "a file of the user's");
    EXPECT_EQ(world.session_email(world.copy_dir("bob_x_com") / "account"), "bob@x.com");
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "anna@x.com");
}

// Two sign-ins go into one start. Both must be refused with the same text, and the version is
// still asked for just once, which shows that the result is remembered between requests.
TEST_F(ClientReleases, AClientOlderThanTwoThreeOneIsRefusedBeforeAnySignIn)
{
    struct Case {
        const char* release;
        bool refused;
    };
    // 2.3.0 and 2.3.1 sit on either side of the limit; 2.2.0 and 2.7.0 lie further out on each
    // side.
    for (const Case& c : {Case{"2.2.0", true}, Case{"2.3.0", true}, Case{"2.3.1", false}, Case{"2.7.0", false}}) {
        SCOPED_TRACE(c.release);
        // A new harness for each release, because the recorded calls are counted below and must be
        // those of this release alone.
        AccountHarness fresh;
        fresh.write_settings(false);
        auto runs = fresh.run({{{login(1, "anna@x.com"), login(2, "anna@x.com")},
                                release_script({login_success_rule({"auth", "login"})}, c.release)}});
        if (c.refused) {
            EXPECT_EQ(runs[0][1], (json{{"id", 1}, {"ok", false}, {"error", old_client_text}}));
            EXPECT_EQ(runs[0][2], (json{{"id", 2}, {"ok", false}, {"error", old_client_text}}));
            // No "auth login" call at all shows that the refusal came first and the password was
            // never handed to the old client.
            EXPECT_TRUE(fresh.client_calls({"auth", "login"}).empty());
        } else {
            EXPECT_EQ(runs[0][1], ok_null(1));
        }
        EXPECT_EQ(fresh.client_calls({"--version"}).size(), 1u) << "read once per executable";
    }
}

// Bad input: a "--version" that prints nothing, garbage, or never answers is no refusal.
TEST_F(ClientReleases, AnUnreadableVersionIsNoRefusal)
{
    // Each entry is the list of steps for the version call: no step at all, a line with control
    // characters, and a wait of 15 seconds.
    const json answers[] = {
        json::array(),
        json::array({{{"out", "\x1b[31m\x7f garbage"}}}),
        json::array({{{"sleep_ms", 15000}}}),
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.dump());
        AccountHarness fresh;
        fresh.write_settings(false);
        json script = release_script({testing::version_answer_rule(answer), login_success_rule({"auth", "login"})},
                                     "2.7.0");
        auto runs = fresh.run({{{login(1, "anna@x.com")}, script}, {{status(2)}, std::nullopt}});
        EXPECT_EQ(runs[0][1], ok_null(1));
        EXPECT_EQ(session_states(runs[1][2]), (std::vector<std::pair<std::string, std::string>>{{"anna@x.com", "active"}}));
        // One for the start that signs in and one for the start that asks the status, so 1 + 1 =
        // 2. An unreadable answer does not lead to a second try within a start.
        EXPECT_EQ(fresh.client_calls({"--version"}).size(), 2u) << "once per start";
        EXPECT_EQ(fresh.session_email(fresh.copy_dir("anna_x_com") / "account"), "anna@x.com");
    }
}

// A wrong code, an unknown failure and a wrong password are told apart; the wrapper's own
// words ("код 1") never make a failure read as a wrong code.
TEST_F(ClientReleases, SignInFailuresAreToldApart)
{
    const std::string wrong_password = "Неверный Apple ID или пароль.";
    const std::string wrong_code =
        "Неверный или устаревший код 2FA, либо неверный пароль. Проверьте пароль и введите новый код (Apple обычно "
        "присылает свежий).";
    const std::string generic =
        "Не удалось войти в Apple ID. Проверьте данные аккаунта, подключение и повторите попытку. Если Apple "
        "запрашивает 2FA — введите код сразу после первого запроса пароля.";
    // The first two cases fail with this same text from the client. What separates a wrong
    // password from a wrong code is only whether a code was sent.
    const std::string incorrect = "Check the account information you entered and try again.";
    // A null code means a single sign-in without one. Otherwise a first sign-in goes without the
    // code and a second repeats it with the code.
    struct Case {
        const char* name;
        json code;
        std::string failure;
        std::string want;
    };
    const Case cases[] = {
        {"a wrong password", nullptr, incorrect, wrong_password},
        {"a wrong code after the password", "123456", incorrect, wrong_code},
        {"an unknown failure", nullptr, "something went wrong", generic},
        {"an unknown failure with a code", "123456", "something went wrong", generic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness fresh;
        fresh.write_settings(false);
        // With a code two rules are needed: the plain sign-in is asked for a second factor, and
        // the call carrying --auth-code fails. The narrower rule is listed ahead of the wider
        // "auth login" one. Without a code the sign-in itself has to fail, so a single rule
        // replaces both.
        std::vector<json> rules = {failing_rule({"--auth-code"}, c.failure), testing::two_factor_rule({"auth", "login"})};
        if (c.code.is_null())
            rules = {failing_rule({"auth", "login"}, c.failure)};
        std::vector<std::string> requests = {login(1, "anna@x.com")};
        if (!c.code.is_null())
            requests.push_back(login(2, "anna@x.com", {{"two_factor_code", c.code}}));
        auto runs = fresh.run({{requests, release_script(rules, "2.7.0")}});
        // The answer under test is that of the last request, id 1 without a code and id 2 with
        // one. Both requests go to the same start, hence index 0.
        int last = c.code.is_null() ? 1 : 2;
        EXPECT_EQ(runs[0][last], (json{{"id", last}, {"ok", false}, {"error", c.want}}));
    }
}

}  // namespace
}  // namespace dravin
