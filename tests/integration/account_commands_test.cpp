// The Apple ID commands through dravin-headless with the scripted App Store client, each
// scenario with detailed errors off and on.

#include "integration/account_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AccountHarness;
using testing::client_script;
using testing::failing_rule;
using testing::HeadlessBatch;
using testing::login_success_rule;
using testing::request;
using testing::session_info_rule;

// The leading and inner blanks show that a password is handed on as typed, while e-mails and codes
// are trimmed.
constexpr const char* password = " pw Secret 1";
constexpr const char* other_password = "second-Pass";

// extra is merged over the input, so it can add a field such as two_factor_code or replace one
// already set.
std::string login(int id, const std::string& email, const std::string& pass, json extra = json::object())
{
    json input = {{"email", email}, {"password", pass}};
    input.update(extra);
    return request(id, "login_apple", {{"input", input}});
}
std::string status(int id) { return request(id, "get_auth_status"); }
std::string with_email(int id, const std::string& command, const std::string& email)
{
    return request(id, command, {{"input", {{"email", email}}}});
}

json ok_null(int id) { return {{"id", id}, {"ok", true}, {"value", nullptr}}; }
// Like ok_null, this is a whole answer and is compared for equality, so an additional field in the
// real answer fails the test as well.
json refused(int id, const std::string& text) { return {{"id", id}, {"ok", false}, {"error", text}}; }

// The accounts of a status answer as (e-mail, active, saved, state).
std::vector<std::tuple<std::string, bool, bool, std::string>> accounts_of(const json& answer)
{
    std::vector<std::tuple<std::string, bool, bool, std::string>> rows;
    // at() throws on an absent field, so an incomplete account entry ends the test instead of
    // passing as a default value. The rows keep the order of the answer, which the comparisons
    // therefore check too.
    for (const auto& a : answer.at("value").at("accounts"))
        rows.emplace_back(a.at("email"), a.at("active"), a.at("session_saved"), a.at("session_state"));
    return rows;
}
using Rows = std::vector<std::tuple<std::string, bool, bool, std::string>>;

// Gives each test its own harness, with the settings written before the first run. The parameter
// turns detailed errors on or off. After the test body, TearDown searches for both passwords, so
// each scenario also checks that neither leaked, whatever its own subject is.
class AccountCommands : public ::testing::TestWithParam<bool> {
protected:
    AccountCommands() { world.write_settings(GetParam()); }
    void TearDown() override { world.expect_no_leaks({password, other_password}); }

    std::string client_cookies() const { return AccountHarness::read(world.client_dir() / "cookies"); }

    AccountHarness world;
};

// The expectations never look at the parameter, so answers and error texts must come out the same
// in both modes.
INSTANTIATE_TEST_SUITE_P(DetailedErrors, AccountCommands, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_P(AccountCommands, TwoFactorCodeThenSuccess)
{
    // A login with the code also fits the plain auth login rule, so the rule that names the code
    // stands first. Without the code only the second rule fits, and the client asks for one.
    json script = client_script({
        login_success_rule({"auth", "login", "--auth-code", "123456"}),
        testing::two_factor_rule({"auth", "login"}),
    });
    // Results are read as runs[batch][request id]. The batches count from 0 while the ids run on
    // across them, so runs[2][3] is the answer to login 3 in the third batch. A batch with
    // std::nullopt brings no script of its own and relies on the one given before.
    auto runs = world.run({
        {{login(1, "  Anna@X.com ", password)}, script},
        {{login(2, "anna@x.com", password, {{"resend_code", true}})}, std::nullopt},
        {{login(3, "anna@x.com", "", {{"two_factor_code", " 123456 "}})}, std::nullopt},
        {{status(4)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0][1]["error"],
              "DRAVIN_2FA_REQUIRED: Apple запросил код подтверждения. Введите 6 цифр с доверенного устройства.");
    EXPECT_EQ(runs[1][2], ok_null(2)) << "a resend that asks for the code again is success";
    EXPECT_EQ(runs[2][3], ok_null(3));
    EXPECT_EQ(accounts_of(runs[3][4]), (Rows{{"anna@x.com", true, true, "active"}}));
    EXPECT_EQ(runs[3][4]["value"]["authenticated"], true);
    EXPECT_EQ(runs[3][4]["value"]["email"], "anna@x.com");

    auto logins = world.client_calls({"auth", "login"});
    // The resend is a full login at the client as well, so three requests make three calls.
    ASSERT_EQ(logins.size(), 3u);
    // The e-mail trimmed and lower-cased, the password as typed, the code trimmed.
    std::vector<std::string> tail(logins[0].end() - 6, logins[0].end());
    // Only the last six arguments are compared, which leaves open what options stand before the
    // subcommand.
    EXPECT_EQ(tail, (std::vector<std::string>{"auth", "login", "-e", "anna@x.com", "-p", password}));
    std::vector<std::string> with_code(logins[2].end() - 2, logins[2].end());
    EXPECT_EQ(with_code, (std::vector<std::string>{"--auth-code", "123456"}));
    EXPECT_EQ(world.session_email(world.copy_dir("anna_x_com") / "account"), "anna@x.com");
}

TEST_P(AccountCommands, WrongPasswordKeepsThePreviousAccount)
{
    // Each rule names an e-mail, so Bob's login succeeds and Anna's fails however often it is
    // tried.
    json script = client_script({
        login_success_rule({"auth", "login", "bob@x.com"}),
        failing_rule({"auth", "login", "anna@x.com"}, "failed to login: Your Apple ID or password was entered incorrectly."),
    });
    auto runs = world.run({
        {{login(1, "bob@x.com", other_password)}, script},
        {{login(2, "anna@x.com", password)}, std::nullopt},
        {{status(3)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0][1], ok_null(1));
    EXPECT_EQ(runs[1][2], refused(2, "Неверный Apple ID или пароль."));
    EXPECT_EQ(accounts_of(runs[2][3]), (Rows{{"bob@x.com", true, true, "active"}}));
    // Bob's session has to be whole again after Anna's failed login. Both the account file and the
    // cookies are checked, because a session with the cookies of another login would be a mix of
    // two accounts.
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "bob@x.com");
    EXPECT_NE(client_cookies().find("cookie-secret-bob@x.com"), std::string::npos);
}

TEST_P(AccountCommands, BusyCookieLockClearsOnTheRetry)
{
    AccountHarness::write(world.client_dir() / "cookies.lock", "");
    // The trailing 1 limits the failure to one use. The first login meets the lock error, the
    // second falls through to the success rule, and the caller sees only the success. The two
    // client calls counted below are the proof of the retry.
    json script = client_script({
        failing_rule({"auth", "login"}, "cannot acquire lock on {home}/.ipatool/cookies.lock", 1),
        login_success_rule({"auth", "login"}),
    });
    auto runs = world.run({{{login(1, "anna@x.com", password)}, script}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][1], ok_null(1));
    EXPECT_EQ(world.client_calls({"auth", "login"}).size(), 2u);
}

TEST_P(AccountCommands, BusyCookieLockTwicePutsThePreviousSessionBack)
{
    // Here the failure has no limit, so the first try and the retry both meet the lock and the
    // command gives up. The client's wording differs from the one in the test above, and must
    // still be recognised as the busy lock.
    json script = client_script({
        login_success_rule({"auth", "login", "bob@x.com"}),
        failing_rule({"auth", "login", "anna@x.com"}, "file locked: cookies.lock"),
    });
    auto runs = world.run({
        {{login(1, "bob@x.com", other_password)}, script},
        {{login(2, "anna@x.com", password)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1][2], refused(2, "ipatool занят другим процессом. Закройте другие окна Dravin или подождите минуту "
                                     "и повторите вход."));
    // The filter includes the e-mail, so Bob's earlier login is not counted.
    EXPECT_EQ(world.client_calls({"auth", "login", "anna@x.com"}).size(), 2u) << "exactly one retry";
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "bob@x.com");
}

TEST_P(AccountCommands, SessionOfAnotherEmailIsNotKept)
{
    json script = client_script({
        login_success_rule({"auth", "login", "bob@x.com"}),
        login_success_rule({"auth", "login", "anna@x.com"}, "other@x.com"),
    });
    auto runs = world.run({
        {{login(1, "bob@x.com", other_password)}, script},
        {{login(2, "anna@x.com", password)}, std::nullopt},
        {{status(3)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1][2],
              refused(2, "ipatool вошёл в другой Apple ID (other@x.com), ожидался anna@x.com. Сессия не сохранена."));
    EXPECT_EQ(accounts_of(runs[2][3]), (Rows{{"bob@x.com", true, true, "active"}}));
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "bob@x.com");
    EXPECT_NE(client_cookies().find("cookie-secret-bob@x.com"), std::string::npos);
    EXPECT_FALSE(fs::exists(world.copy_dir("anna_x_com")));
}

TEST_P(AccountCommands, TwoAccountsSwitchedAndOneRemoved)
{
    json script = client_script({login_success_rule({"auth", "login"})});
    // Signing in as Bob makes him active and leaves Anna saved, the switch swaps the two, and
    // removing the active Anna makes Bob active again without a new login. The address in the
    // switch has capitals and blanks around it, so it must be normalised as at login.
    auto runs = world.run({
        {{login(1, "anna@x.com", password)}, script},
        {{login(2, "bob@x.com", other_password)}, std::nullopt},
        {{status(3)}, std::nullopt},
        {{with_email(4, "switch_apple_account", " ANNA@x.com ")}, std::nullopt},
        {{status(5)}, std::nullopt},
        {{with_email(6, "remove_apple_account", "anna@x.com")}, std::nullopt},
        {{status(7)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(accounts_of(runs[2][3]), (Rows{{"anna@x.com", false, true, "saved"}, {"bob@x.com", true, true, "active"}}));
    EXPECT_EQ(runs[3][4], ok_null(4));
    EXPECT_EQ(accounts_of(runs[4][5]), (Rows{{"anna@x.com", true, true, "active"}, {"bob@x.com", false, true, "saved"}}));
    EXPECT_EQ(runs[5][6], ok_null(6));
    EXPECT_EQ(accounts_of(runs[6][7]), (Rows{{"bob@x.com", true, true, "active"}}));
    EXPECT_EQ(runs[6][7]["value"]["email"], "bob@x.com");
    // Bob's session came back from its copy; Anna was signed out at the client first.
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "bob@x.com");
    EXPECT_NE(client_cookies().find("cookie-secret-bob@x.com"), std::string::npos);
    EXPECT_FALSE(fs::exists(world.copy_dir("anna_x_com")));
    // One revoke in all seven batches: it belongs to the removal. A switch must not sign out at
    // the client, because the account it leaves is meant to be restored later.
    EXPECT_EQ(world.client_calls({"auth", "revoke"}).size(), 1u);
}

// The stock client's session is an encrypted token in its folder: each copy holds it byte for
// byte, and switching and removal hand the very bytes back. The client never saw a session
// bus it could reach, so nothing went to the desktop's keyring.
TEST_P(AccountCommands, StockTokensTravelByteForByte)
{
    json script = client_script({login_success_rule({"auth", "login"})});
    auto runs = world.run({
        {{login(1, "anna@x.com", password)}, script},
        {{login(2, "bob@x.com", other_password)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 2u);
    // Both copies are read before any switch, so the later comparisons are against the bytes as
    // first saved.
    const std::string anna_token = AccountHarness::read(world.copy_dir("anna_x_com") / "account");
    const std::string bob_token = AccountHarness::read(world.copy_dir("bob_x_com") / "account");
    EXPECT_EQ(std::count(anna_token.begin(), anna_token.end(), '.'), 4) << "five parts, not JSON: " << anna_token;
    // accept only tells whether the text parses as JSON; it throws nothing on the encrypted token.
    EXPECT_FALSE(json::accept(anna_token));
    EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), bob_token);
    EXPECT_EQ(world.session_email(world.copy_dir("anna_x_com") / "account"), "anna@x.com");
    EXPECT_EQ(world.session_email(world.copy_dir("bob_x_com") / "account"), "bob@x.com");

    // After the switch the client's folder must hold exactly the bytes of Anna's copy, and Bob's
    // copy must be unchanged although his session was the active one until now.
    runs = world.run({
        {{with_email(3, "switch_apple_account", "anna@x.com")}, std::nullopt},
        {{status(4)}, std::nullopt},
    });
    EXPECT_EQ(runs[0][3], ok_null(3));
    EXPECT_EQ(accounts_of(runs[1][4]), (Rows{{"anna@x.com", true, true, "active"}, {"bob@x.com", false, true, "saved"}}));
    EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), anna_token);
    EXPECT_EQ(AccountHarness::read(world.copy_dir("bob_x_com") / "account"), bob_token);

    // Anna is active when she is removed, so Bob's copy has to move into the client's folder and
    // her own copy has to go.
    runs = world.run({
        {{with_email(5, "remove_apple_account", "anna@x.com")}, std::nullopt},
        {{status(6)}, std::nullopt},
    });
    EXPECT_EQ(runs[0][5], ok_null(5));
    EXPECT_EQ(accounts_of(runs[1][6]), (Rows{{"bob@x.com", true, true, "active"}}));
    EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), bob_token);
    EXPECT_FALSE(fs::exists(world.copy_dir("anna_x_com")));
    EXPECT_TRUE(world.client_never_reached_a_bus());
    EXPECT_FALSE(fs::exists(world.harness().tools_dir() / "secret-service"));
}

// The client echoes the account's own e-mail and name; "mfa" or "2fa" in them is no request
// for a code.
TEST_P(AccountCommands, AnAppleIdHoldingMfaSignsInWithoutACode)
{
    // The sign-in reports the address passed with -e. TomFarmer holds the letters mfa in its
    // middle and the name holds 2FA, so a plain search of the client's output for either would
    // mistake this success for a request for a code.
    json rule = {{"when", {"auth", "login"}},
                 {"steps", json::array({{{"sign_in", {{"email", "{arg:-e}"}, {"name", "Tom 2FA Farmer"}}}}})}};
    auto runs = world.run({
        {{login(1, "TomFarmer@mail.com", password)}, client_script({rule})},
        {{status(2)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0][1], ok_null(1));
    EXPECT_EQ(accounts_of(runs[1][2]), (Rows{{"tomfarmer@mail.com", true, true, "active"}}));
}

// A client that prints nothing and keeps no session: nothing is taken for a sign-in, and the
// previous account's token comes back byte for byte.
TEST_P(AccountCommands, AClientThatPrintsNothingLosesNothing)
{
    // The first run leaves a real session for Bob, so there is something to lose when the second
    // login brings nothing.
    auto runs = world.run({{{login(1, "bob@x.com", other_password)}, client_script({login_success_rule({"auth", "login"})})}});
    ASSERT_EQ(runs.size(), 1u);
    const std::string bob_token = AccountHarness::read(world.client_dir() / "account");
    // The rule fits each auth call and has no steps. The login therefore ends without output, and
    // a following check of the session learns nothing either, which is why the answer speaks of an
    // unconfirmed session and not of a wrong password.
    json silent = {{"ipatool", json::array({{{"when", {"auth"}}, {"steps", json::array()}}})}};
    runs = world.run({{{login(2, "anna@x.com", password), status(3)}, silent}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][2], refused(2, "Не удалось подтвердить новую сессию anna@x.com. Сессия не сохранена. Технически: "
                                     "Не удалось проверить сессию Apple ID"));
    EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), bob_token);
    // Bob's copy is compared as well as the client's folder: restoring him must not overwrite the
    // copy with what the silent client left behind.
    EXPECT_EQ(AccountHarness::read(world.copy_dir("bob_x_com") / "account"), bob_token);
    EXPECT_FALSE(fs::exists(world.copy_dir("anna_x_com")));
}

// a.b@x.com and a-b@x.com share the folder key a_b_x_com: each keeps a copy of its own, and a
// folder an earlier release left without a recorded e-mail stays readable.
TEST_P(AccountCommands, TwoEmailsWithOneFolderKeyKeepTheirOwnCopies)
{
    json script = client_script({login_success_rule({"auth", "login"})});
    // The first login takes the folder a_b_x_com. The second finds that key in use by another
    // e-mail and gets a_b_x_com-2. The switch back must then pick the folder by its recorded
    // e-mail, since the key alone fits both accounts.
    auto runs = world.run({
        {{login(1, "a.b@x.com", password)}, script},
        {{login(2, "a-b@x.com", other_password)}, std::nullopt},
        {{with_email(3, "switch_apple_account", "a.b@x.com")}, std::nullopt},
        {{status(4)}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0][1], ok_null(1));
    EXPECT_EQ(runs[1][2], ok_null(2));
    EXPECT_EQ(runs[2][3], ok_null(3));
    EXPECT_EQ(accounts_of(runs[3][4]), (Rows{{"a-b@x.com", false, true, "saved"}, {"a.b@x.com", true, true, "active"}}));
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "a.b@x.com");
    EXPECT_EQ(world.session_email(world.copy_dir("a_b_x_com") / "account"), "a.b@x.com");
    EXPECT_EQ(AccountHarness::read(world.copy_dir("a_b_x_com") / "email"), "a.b@x.com");
    EXPECT_EQ(world.session_email(world.copy_dir("a_b_x_com-2") / "account"), "a-b@x.com");
    EXPECT_EQ(AccountHarness::read(world.copy_dir("a_b_x_com-2") / "email"), "a-b@x.com");

    // A copy of an earlier release: no e-mail beside it, and still restored for its key.
    fs::remove(world.copy_dir("a_b_x_com") / "email");
    auto again = world.run({{{with_email(5, "switch_apple_account", "a-b@x.com"),
                              with_email(6, "switch_apple_account", "a.b@x.com")},
                             std::nullopt}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0][5], ok_null(5));
    EXPECT_EQ(again[0][6], ok_null(6));
    EXPECT_EQ(world.session_email(world.client_dir() / "account"), "a.b@x.com");
    EXPECT_EQ(AccountHarness::read(world.copy_dir("a_b_x_com") / "email"), "a.b@x.com") << "taken by the save";
}

TEST_P(AccountCommands, SignOutOfTheLastAccount)
{
    json script = client_script({login_success_rule({"auth", "login"})});
    auto runs = world.run({
        {{login(1, "anna@x.com", password)}, script},
        {{request(2, "logout_apple")}, std::nullopt},
        {{status(3), request(4, "logout_apple")}, std::nullopt},
    });
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1][2], ok_null(2));
    // With nobody signed in the e-mail is null and the list is an empty array; both fields are
    // still present.
    EXPECT_EQ(runs[2][3]["value"], (json{{"authenticated", false}, {"email", nullptr}, {"accounts", json::array()}}));
    EXPECT_EQ(runs[2][4], ok_null(4)) << "signing out with nobody signed in";
    // Signing out has to clear both places. A copy left behind would keep the account restorable,
    // and a client session left behind would keep it signed in.
    EXPECT_FALSE(fs::exists(world.client_dir() / "account"));
    EXPECT_FALSE(fs::exists(world.copy_dir("anna_x_com")));
}

TEST_P(AccountCommands, BadInputBeforeAnyToolRuns)
{
    json script = client_script({login_success_rule({"auth", "login"})});
    // The script would let any login succeed, so a bad input that slipped through to the client
    // would show up as a success. The refusals must come from the command's own checks.
    auto runs = world.run({
        {{login(1, " \t", password), login(2, "anna@x.com", ""),
          login(3, "anna@x.com", "", {{"two_factor_code", "   "}}), with_email(4, "switch_apple_account", " "),
          with_email(5, "remove_apple_account", ""), with_email(6, "switch_apple_account", "ghost@x.com")},
         script},
    });
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][1], refused(1, "Введите Apple ID"));
    EXPECT_EQ(runs[0][2], refused(2, "Введите Apple ID и пароль"));
    // A code of blanks counts as no code, so the empty password is refused. With a real code an
    // empty password is accepted, as the third login of TwoFactorCodeThenSuccess shows.
    EXPECT_EQ(runs[0][3], refused(3, "Введите Apple ID и пароль"));
    EXPECT_EQ(runs[0][4], refused(4, "Укажите Apple ID"));
    EXPECT_EQ(runs[0][5], refused(5, "Укажите Apple ID"));
    // This address is well formed, and is refused only because no session is saved for it.
    EXPECT_EQ(runs[0][6], refused(6, "Сессия для ghost@x.com не сохранена. Войдите в этот Apple ID снова."));
    // The empty filter fits each client call, so this rules out calls of any kind, not just
    // logins.
    EXPECT_TRUE(world.client_calls({}).empty());
}

// The status of the active account for each answer of the client's session check.
class AuthStatusStates : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(DetailedErrors, AuthStatusStates, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_P(AuthStatusStates, EachSessionState)
{
    struct Case {
        const char* name;
        const char* client_session;  // the e-mail of the client's session, or null for none
        bool active_copy;
        // The only rule in the script, so it decides what the client answers when its session is
        // checked.
        json info_rule;
        // Written to the settings. "custom" is used for the case without a passphrase, because no
        // passphrase is given along with it.
        const char* keychain_mode;
        bool remove_client;
        const char* want;
    };
    // A check that finds no account, another account or no client at all yields "expired". A
    // session that is there but cannot be opened, through a failed integrity check or for want of
    // a passphrase, yields "damaged". Only a request for a code gives "needs_2fa", and "not_saved"
    // needs both the copy and the client's session to be absent.
    const Case cases[] = {
        {"the session names the account", "anna@x.com", true, testing::auth_info_answer_rule("anna@x.com"), "random",
         false, "active"},
        {"the session names another account", "zed@x.com", true, testing::auth_info_answer_rule("zed@x.com"),
         "random", false, "expired"},
        {"the keyring holds no account", nullptr, true,
         failing_rule({"auth", "info"},
                      "failed to get account: failed to get item: The specified item could not be found in the keyring"),
         "random", false, "expired"},
        {"the check wants a code", nullptr, true, failing_rule({"auth", "info"}, "2FA code is required"), "random", false,
         "needs_2fa"},
        {"the check finds a broken session", nullptr, true,
         failing_rule({"auth", "info"}, "failed to get account: failed to get item: aes.KeyUnwrap(): integrity check failed."),
         "random", false, "damaged"},
        {"no client", nullptr, true, session_info_rule(), "random", true, "expired"},
        {"no passphrase", nullptr, true, session_info_rule(), "custom", false, "damaged"},
        {"nothing saved", nullptr, false, session_info_rule(), "random", false, "not_saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so files left by one case cannot decide the state in the
        // next.
        AccountHarness world;
        world.write_settings(GetParam(), c.keychain_mode);
        AccountHarness::write(world.harness().data_dir() / "cache.json",
                              R"({"apple_accounts":[{"email":"anna@x.com","added_at":5},)"
                              R"({"email":"bob@x.com","added_at":6},{"email":"carl@x.com","added_at":7}],)"
                              R"("active_account_email":"anna@x.com"})");
        // The files are the client's opaque tokens; the scripted check says whose they are.
        if (c.client_session)
            AccountHarness::write(world.client_dir() / "account", std::string("token-of-") + c.client_session);
        if (c.active_copy)
            AccountHarness::write(world.copy_dir("anna_x_com") / "account", "token-of-anna");
        // Bob always has a copy and Carl never does, hence "saved" and "not_saved" in the rows
        // below.
        AccountHarness::write(world.copy_dir("bob_x_com") / "account", "token-of-bob");
        if (c.remove_client)
            fs::remove(world.harness().tools_dir() / "ipatool");
        auto runs = world.run({{{status(1)}, json{{"ipatool", json::array({c.info_rule})}}}});
        ASSERT_EQ(runs.size(), 1u);
        const json& answer = runs[0][1];
        // Either place is enough for the active account to count as saved. In the last case
        // client_session is null and active_copy is false, so this is the one row that expects
        // false.
        EXPECT_EQ(accounts_of(answer), (Rows{{"anna@x.com", true, c.active_copy || c.client_session, c.want},
                                             {"bob@x.com", false, true, "saved"},
                                             {"carl@x.com", false, false, "not_saved"}}));
        // Only "active" counts as signed in. The e-mail is still given in the other states, so the
        // caller knows which account needs a new login.
        EXPECT_EQ(answer["value"]["authenticated"], std::string(c.want) == "active");
        EXPECT_EQ(answer["value"]["email"], "anna@x.com");
        EXPECT_EQ(answer["value"]["accounts"][0]["added_at"], 5);
        // Checking a session means running the client, so it may happen once for the active
        // account and not for the other two. It is an upper bound because a removed client, for
        // one, cannot be called at all.
        EXPECT_LE(world.client_calls({"auth", "info"}).size(), 1u);
    }
}

// A credential store that fails every call (no session bus answers): nothing can tell whose
// session the client's folder holds, so no state is "damaged" or "expired" for it, the store's
// text reaches the caller, and no file of any session changes.
TEST_P(AuthStatusStates, AStoreThatFailsEveryCallChangesNoSession)
{
    AccountHarness world;
    world.write_settings(GetParam());
    const fs::path data = world.harness().data_dir();
    AccountHarness::write(data / "cache.json", R"({"apple_accounts":[{"email":"anna@x.com","added_at":5},)"
                                               R"({"email":"bob@x.com","added_at":6}],"active_account_email":"anna@x.com"})");
    AccountHarness::write(world.client_dir() / "account", "token-of-anna");
    AccountHarness::write(world.copy_dir("anna_x_com") / "account", "token-of-anna");
    AccountHarness::write(world.copy_dir("bob_x_com") / "account", "token-of-bob");
    // Index and settings are kept as text, so the comparisons at the end catch even a rewrite with
    // the same meaning.
    const std::string index_before = AccountHarness::read(data / "cache.json");
    const std::string settings_before = AccountHarness::read(data / "settings.json");
    json settings = json::parse(settings_before);
    // A real change, so a save that got through in spite of its error would alter settings.json.
    settings["theme"] = "light";
    // The socket path lies in the harness's own folder and has no bus behind it, so each attempt
    // to connect fails.
    world.set_variables({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (world.harness().root() / "no-bus").string()});

    auto runs = world.run({{{status(1), request(2, "get_auth_status", {{"check_session", false}}),
                             with_email(3, "switch_apple_account", "bob@x.com"), status(4),
                             request(5, "save_settings", {{"settings", settings}}),
                             request(6, "get_ipatool_random_passphrase")},
                            json{{"ipatool", json::array({testing::auth_info_answer_rule("anna@x.com")})}}}});
    ASSERT_EQ(runs.size(), 1u);
    const Rows as_the_files_tell{{"anna@x.com", true, true, "saved"}, {"bob@x.com", false, true, "saved"}};
    for (int id : {1, 2, 4}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(accounts_of(runs[0][id]), as_the_files_tell);
        EXPECT_EQ(runs[0][id]["value"]["authenticated"], false);
        EXPECT_FALSE(runs[0][id]["value"]["accounts"][1].contains("session_error")) << "only the checked account";
    }
    for (int id : {1, 4}) {
        // value() gives an empty text when the field is absent, so the prefix check below fails
        // with the dumped answer instead of an exception.
        const std::string error = runs[0][id]["value"]["accounts"][0].value("session_error", "");
        EXPECT_TRUE(error.starts_with("Ошибка хранилища паролей: ")) << runs[0][id].dump();
    }
    EXPECT_FALSE(runs[0][2]["value"]["accounts"][0].contains("session_error")) << "the files alone ask no store";
    for (int id : {3, 5, 6})
        EXPECT_TRUE(runs[0][id].value("error", "").starts_with("Ошибка хранилища паролей: ")) << runs[0][id].dump();

    EXPECT_TRUE(world.client_calls({"auth"}).empty()) << "without the passphrase the client is never run";
    // The switch to Bob must have failed before it touched the client's folder, so Anna's token is
    // still there and neither copy has changed.
    EXPECT_EQ(AccountHarness::read(world.client_dir() / "account"), "token-of-anna");
    EXPECT_EQ(AccountHarness::read(world.copy_dir("anna_x_com") / "account"), "token-of-anna");
    EXPECT_EQ(AccountHarness::read(world.copy_dir("bob_x_com") / "account"), "token-of-bob");
    EXPECT_EQ(AccountHarness::read(data / "cache.json"), index_before);
    EXPECT_EQ(AccountHarness::read(data / "settings.json"), settings_before);
}

}  // namespace
}  // namespace dravin
