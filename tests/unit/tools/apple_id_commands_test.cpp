/*
 * Runs the account commands, sign-in, switch, removal and sign-out, from start to end against a
 * scripted client. The first fixture starts with Anna active and filled caches, and checks who is
 * active afterwards and whether the caches were emptied. The second starts with an empty client
 * folder and Anna's session only in her copy, makes a step of a change fail, and checks that her
 * session, the owner record and the index are as before.
 */
#include "tools/apple_id_commands.h"

#include "unit/tools/session_world.h"

#include "shell/cache_index.h"
#include "tools/client_folder_owner.h"

#include <functional>

#include <gtest/gtest.h>

namespace dravin {
namespace {

using nlohmann::json;

// Lets the scripted client accept a sign-in; the fixtures pair it with session_info_rule, so the
// client can also say whose session it then holds.
json login_rule() { return testing::sign_in_rule({"auth", "login"}); }

// The account caches are emptied exactly when the active Apple ID changes.
class AccountCaches : public SessionWorld {
protected:
    // Anna is named by the index and the credential entry and her session is in the folder; both
    // accounts have a copy. Each test starts from this state.
    AccountCaches()
    {
        script({login_rule(), session_info_rule()});
        cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1},{"email":"bob@x.com","added_at":2}],)"
                   R"("active_account_email":"anna@x.com","auth_email":"anna@x.com"})");
        credentials.put(auth_email_user, "anna@x.com");
        session_of(client(), "anna@x.com");
        session_of(copy("anna_x_com"), "anna@x.com");
        session_of(copy("bob_x_com"), "bob@x.com");
        fill_caches();
    }
    // The contents do not matter, only that neither cache is empty before a command runs.
    void fill_caches()
    {
        state.account_cache->with([](auto& cache) { cache["versions"] = {json(1)}; });
        state.app_key_cache->with([](auto& cache) { cache["123"] = std::vector<std::string>{"1"}; });
    }
    bool caches_empty()
    {
        return state.account_cache->with([](auto& c) { return c.empty(); }) &&
               state.app_key_cache->with([](auto& c) { return c.empty(); });
    }
    // Loads the index again on each call, so it shows what the command stored.
    std::optional<std::string> active() { return load_app_cache(services).active_account_email; }
};

TEST_F(AccountCaches, SignIn)
{
    // Differs from the active address only in its capital letter, so it must count as the same
    // account and keep the caches.
    auto same = await(login_apple(services, state, {.email = "Anna@x.com", .password = "pw", .two_factor_code = {},
                                                    .resend_code = {}}));
    ASSERT_TRUE(same) << same.error_text();
    EXPECT_FALSE(caches_empty()) << "the same Apple ID stays active";

    // Carl is not in the list and has no copy: a sign-in can bring in a new account, unlike a
    // switch.
    auto other = await(login_apple(services, state, {.email = "carl@x.com", .password = "pw", .two_factor_code = {},
                                                     .resend_code = {}}));
    ASSERT_TRUE(other) << other.error_text();
    EXPECT_TRUE(caches_empty());
    EXPECT_EQ(active(), "carl@x.com");
    drain_store_lane();
    EXPECT_EQ(credentials.secret(auth_email_user), "carl@x.com");
    // The previous account's session was parked in its copy first.
    EXPECT_EQ(session_email(copy("anna_x_com") / "account"), "anna@x.com");
}

TEST_F(AccountCaches, Removal)
{
    ASSERT_TRUE(await(remove_apple_account(services, state, {.email = "bob@x.com"})));
    EXPECT_FALSE(caches_empty()) << "another account went";
    EXPECT_EQ(active(), "anna@x.com");

    // The first removal took Bob's copy and list entry, so both are put back to make him the next
    // account when Anna goes.
    session_of(copy("bob_x_com"), "bob@x.com");
    ASSERT_TRUE(remember_account(services, "bob@x.com"));
    // The spaces and capitals must not keep the address from matching the active account.
    ASSERT_TRUE(await(remove_apple_account(services, state, {.email = " ANNA@x.com"})));
    EXPECT_TRUE(caches_empty());
    EXPECT_EQ(active(), "bob@x.com");
    drain_store_lane();
    EXPECT_EQ(credentials.secret(auth_email_user), "bob@x.com") << "the credential entry follows the index";
    EXPECT_EQ(session_email(client() / "account"), "bob@x.com");
}

TEST_F(AccountCaches, RemovalWithoutAUsableNextCopy)
{
    // Bob is still listed, so he is next in line, but there is no session to put in the folder.
    fs::remove_all(copy("bob_x_com"));
    auto removed = await(remove_apple_account(services, state, {.email = "anna@x.com"}));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error_text(), "Сессия для bob@x.com не сохранена. Войдите в этот Apple ID снова.");
    // The removal reports an error and yet Anna is gone. Bob does not become active either, since
    // an active account without a session could not be used.
    EXPECT_EQ(active(), std::nullopt);
    drain_store_lane();
    EXPECT_EQ(credentials.secret(auth_email_user), std::nullopt) << "no entry names the removed account";
    EXPECT_TRUE(caches_empty());
}

TEST_F(AccountCaches, Switch)
{
    // Carl has no copy. The failure must leave the index, the caches and the folder as they were.
    auto failed = await(switch_apple_account(services, state, {.email = "carl@x.com"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "Сессия для carl@x.com не сохранена. Войдите в этот Apple ID снова.");
    EXPECT_FALSE(caches_empty());
    EXPECT_EQ(session_email(client() / "account"), "anna@x.com") << "the previous session is back";

    // Switching to the account that is already active succeeds and is no change, so the caches
    // stay for the next step.
    ASSERT_TRUE(await(switch_apple_account(services, state, {.email = "anna@x.com"})));
    EXPECT_FALSE(caches_empty()) << "already active";
    ASSERT_TRUE(await(switch_apple_account(services, state, {.email = "bob@x.com"})));
    EXPECT_TRUE(caches_empty());
    EXPECT_EQ(active(), "bob@x.com");
}

TEST_F(AccountCaches, SwitchToACopyOfAnotherAccount)
{
    // The copy lies under Bob's name but holds Zed's session, which only shows once the client is
    // asked about it. By then Anna's session has been replaced, so the switch has to bring it
    // back.
    session_of(copy("bob_x_com"), "zed@x.com");
    auto failed = await(switch_apple_account(services, state, {.email = "bob@x.com"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error_text(), "Восстановлена сессия другого Apple ID (zed@x.com). Войдите в bob@x.com снова "
                                   "через форму ниже — Apple может запросить код 2FA.");
    EXPECT_EQ(active(), "anna@x.com");
    EXPECT_EQ(session_email(client() / "account"), "anna@x.com");
    EXPECT_FALSE(caches_empty());
}

TEST_F(AccountCaches, SignOut)
{
    ASSERT_TRUE(await(logout_apple(services, state)));
    EXPECT_TRUE(caches_empty());
    // Signing out moves on to the next account in the list, as removing the active one does.
    EXPECT_EQ(active(), "bob@x.com");
}


// Once a sign-in or switch has set the active Apple ID's session aside, every step that fails
// puts that session back at once and ends the change, so the active account stays usable.
class SetAsideSession : public SessionWorld {
protected:
    SetAsideSession()
    {
        cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1},{"email":"bob@x.com","added_at":2}],)"
                   R"("active_account_email":"anna@x.com","auth_email":"anna@x.com"})");
        session_of(copy("anna_x_com"), "anna@x.com");
        session_of(copy("bob_x_com"), "bob@x.com");
        // Kept as bytes, so the tests can tell that the very same session came back.
        annas_token = read(copy("anna_x_com") / "account");
        // The folder as a crash left it: anna's session only in her copy, nothing to ask about.
        EXPECT_TRUE(mark_client_folder_owner(services, "anna@x.com"));
    }
    // Three places must agree again: the token in the folder, the owner record and the index. A
    // record still marked as changing would mean that the change was never ended.
    void expect_annas_session_back()
    {
        EXPECT_EQ(read(client() / "account"), annas_token);
        auto record = read_client_folder_owner(services);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->changing);
        EXPECT_EQ(record->owner, "anna@x.com");
        EXPECT_EQ(load_app_cache(services).active_account_email, "anna@x.com");
    }
    // Carl is neither listed nor saved, so this sign-in always has to set Anna's session aside
    // first.
    Result<void> sign_in_carl()
    {
        return await(login_apple(services, state, {.email = "carl@x.com", .password = "pw", .two_factor_code = {},
                                                   .resend_code = {}}));
    }

    std::string annas_token;
};

TEST_F(SetAsideSession, AFailedSignInPutsTheActiveSessionBack)
{
    const std::string store_text = "Ошибка хранилища паролей: Timeout was reached";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // The beginning of the expected text; the row about the copy goes on with a cause that is
        // not fixed here.
        std::string error;
    };
    // Each row breaks something else the sign-in needs: the store, the client, Apple's acceptance,
    // and the place for the new copy. In the last one a plain file has the name of the folder to
    // be created.
    const Case cases[] = {
        {"the store fails every call",
         [&] {
             credentials.fail_reads(store_text);
             credentials.fail_writes(store_text);
         },
         store_text},
        {"the client is not there", [&] { fs::remove(environment.tools / "ipatool"); }, "ipatool не найден"},
        {"the client refuses the sign-in",
         [&] { script({testing::failing_rule({"auth", "login"}, "Your Apple ID or password was entered incorrectly.")}); },
         "Неверный Apple ID или пароль."},
        {"the new session cannot be copied",
         [&] { write(environment.data / "accounts" / "carl_x_com", "a file where the copy's folder goes"); },
         "Не удалось сохранить сессию carl@x.com: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)passphrase();
        // Back to the starting state: an empty client folder, nothing blocking Carl's copy, a
        // client in place and one that accepts sign-ins.
        fs::remove_all(client());
        fs::remove(environment.data / "accounts" / "carl_x_com");
        tools.install_app_store_client();
        script({login_rule(), session_info_rule()});
        // Written again for each row, because the sign-in before it went through the record as
        // well.
        ASSERT_TRUE(mark_client_folder_owner(services, "anna@x.com"));
        c.arrange();

        auto signed_in = sign_in_carl();
        // Heals before the first ASSERT, so the next row begins with a store that works.
        credentials.heal();
        ASSERT_FALSE(signed_in);
        EXPECT_TRUE(signed_in.error_text().starts_with(c.error)) << signed_in.error_text();
        expect_annas_session_back();
    }
}

TEST_F(SetAsideSession, ASwitchWhoseKeyTheStoreDoesNotGivePutsTheActiveSessionBack)
{
    const std::string store_text = "Ошибка хранилища паролей: Timeout was reached";
    (void)passphrase();
    // Bob's copy is good, so the failing store is the only thing that can stop this switch. Its
    // error must come through unchanged and not be reported as an expired session.
    credentials.fail_reads(store_text);
    auto switched = await(switch_apple_account(services, state, {.email = "bob@x.com"}));
    credentials.heal();
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error_text(), store_text) << "the store's own text, not a stale session";
    expect_annas_session_back();
}

}  // namespace
}  // namespace dravin
