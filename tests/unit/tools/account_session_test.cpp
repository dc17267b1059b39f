/*
 * Checks which Apple ID counts as active and whether the client's folder holds that account's
 * session. Four places take part: the cache.json index, the credential entry, the client's folder
 * and one saved copy per account. Each test arranges who is named or stored in them, runs one
 * operation to its end against a scripted client, and then looks at who is there afterwards. Table
 * rows share one fixture, so each row sets its starting state again.
 */
#include "tools/account_session.h"

#include "unit/tools/session_world.h"

#include "shell/cache_index.h"
#include "shell/settings_file.h"
#include "tools/client_folder_owner.h"
#include "tools/session_files.h"
#include "tools/ipatool_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace dravin {
namespace {

using nlohmann::json;

using AccountSession = SessionWorld;

TEST_F(AccountSession, CachedActiveAccountTable)
{
    struct Case {
        const char* name;
        const char* cache;  // cache.json, or null for none
        // The answer from the index alone, before the credential entry is considered.
        std::optional<std::string> cached;
        std::optional<std::string> active;  // with "store@x.com" in the credential entry
    };
    // A blank active_account_email still counts as an answer and hides auth_email, so the index
    // yields nothing and the credential entry decides. A null one counts as absent, and auth_email
    // is used.
    const Case cases[] = {
        {"no file", nullptr, std::nullopt, "store@x.com"},
        {"trimmed and lower-cased", R"({"active_account_email":" Anna@X.COM "})", "anna@x.com", "anna@x.com"},
        {"older member alone", R"({"auth_email":"Old@x.com"})", "old@x.com", "old@x.com"},
        {"blank active hides the older member", R"({"active_account_email":"","auth_email":"old@x.com"})",
         std::nullopt, "store@x.com"},
        {"null active falls back", R"({"active_account_email":null,"auth_email":"old@x.com"})", "old@x.com",
         "old@x.com"},
        {"unreadable file", "{not json", std::nullopt, "store@x.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are cleared so that neither a cache file nor a corrupt one carries over into
        // the next row.
        fs::remove(environment.data / "cache.json");
        fs::remove(environment.data / "cache.json.corrupt");
        if (c.cache)
            cache_text(c.cache);
        credentials.put(auth_email_user, " Store@X.com ");
        EXPECT_EQ(await(cached_active_account_email(services)), c.cached);
        EXPECT_EQ(await(active_account_email(services)), c.active);
    }
}

TEST_F(AccountSession, ActiveAccountWithoutACredential)
{
    // An empty or blank entry means no account, not an account with an empty name.
    for (const char* stored : {"", "   "}) {
        credentials.put(auth_email_user, stored);
        EXPECT_EQ(await(active_account_email(services)), std::nullopt);
    }
    // A store that cannot be read gives the same empty answer as a missing entry; the caller
    // cannot tell them apart.
    credentials.fail_reads("store locked");
    EXPECT_EQ(await(active_account_email(services)), std::nullopt);
}

TEST_F(AccountSession, GuardWithoutAnActiveAccount)
{
    auto answer = await(ensure_session_matches_account(services, state));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error_text(), "Сначала войдите в Apple ID на странице «Аккаунт»");
    // With no account to compare against, the guard refuses before it starts the client.
    EXPECT_EQ(auth_info_runs(), 0);
}

TEST_F(AccountSession, GuardAcceptsTheMatchingSession)
{
    cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1}],"active_account_email":"anna@x.com"})");
    // The client reports the address with other capitals than the index. They still match, and the
    // guard returns the lower-cased form.
    session_of(client(), "Anna@X.com");
    auto answer = await(ensure_session_matches_account(services, state));
    ASSERT_TRUE(answer) << answer.error_text();
    EXPECT_EQ(*answer, "anna@x.com");
    EXPECT_EQ(auth_info_runs(), 1);
}

TEST_F(AccountSession, GuardPutsTheActiveCopyBack)
{
    // The credential entry names the active account when the index names none.
    credentials.put(auth_email_user, "anna@x.com");
    session_of(client(), "bob@x.com");
    write(client() / "cookies", "bob-cookies");
    session_of(copy("anna_x_com"), "anna@x.com");
    auto answer = await(ensure_session_matches_account(services, state));
    ASSERT_TRUE(answer) << answer.error_text();
    EXPECT_EQ(*answer, "anna@x.com");
    EXPECT_EQ(session_email(client() / "account"), "anna@x.com");
    // The folder is replaced, not merged: Bob's cookies must not stay beside Anna's session.
    EXPECT_FALSE(fs::exists(client() / "cookies"));
    // The first run finds Bob's session, the second confirms Anna's after her copy was put back.
    EXPECT_EQ(auth_info_runs(), 2);
}

// The three steps build on each other: each begins with the folder as the previous failure left
// it, and only Anna's copy changes in between.
TEST_F(AccountSession, GuardFailures)
{
    cache_text(R"({"active_account_email":"anna@x.com"})");
    session_of(client(), "bob@x.com");
    auto missing = await(ensure_session_matches_account(services, state));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "Сессия для anna@x.com не сохранена. Войдите в этот Apple ID снова.");
    // Bob's session does not stay in the folder even though there is no copy to replace it, so a
    // later command cannot run as Bob while Anna is active.
    EXPECT_FALSE(fs::exists(client() / "account"));

    // The copy's folder name says Anna but its content says Carol. The guard trusts the client's
    // second answer over the name, and its error gives both addresses.
    session_of(copy("anna_x_com"), "carol@x.com");
    auto other = await(ensure_session_matches_account(services, state));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error_text(),
              "Сохранённая сессия принадлежит другому Apple ID (carol@x.com), ожидался anna@x.com. Войдите в "
              "anna@x.com снова.");
    EXPECT_EQ(session_email(client() / "account"), "carol@x.com");

    // This copy names no account at all. The text ends with a technical part, so only its fixed
    // beginning is compared.
    write(copy("anna_x_com") / "account", R"({"no":"email"})");
    auto broken = await(ensure_session_matches_account(services, state));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error_text().starts_with(
        "Сессия anna@x.com истекла или повреждена. Войдите в этот Apple ID снова. Технически: "))
        << broken.error_text();
}

// Only the client's own answer about its session is worded as an expired session; a failure
// to find the client or to resolve the keychain passphrase keeps its text, and no copy is
// put back for it.
TEST_F(AccountSession, GuardKeepsTheTextOfAFailureOutsideTheSession)
{
    const std::string settings_custom_blank =
        R"({"downloads_dir":"/tmp/d","exports_dir":"","theme":"dark","auto_update":false,"detailed_errors":false,)"
        R"("ipatool_keychain_mode":"custom","ipatool_keychain_passphrase":null})";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Empty means the expected text is not fixed here: it is taken from load_settings during
        // the row.
        std::string want_prefix;
    };
    const Case cases[] = {
        {"the credential store fails", [&] { credentials.fail_reads("Ошибка хранилища паролей: нет шины"); },
         "Ошибка хранилища паролей: нет шины"},
        {"a custom key left blank", [&] { write(environment.data / "settings.json", settings_custom_blank); },
         "В настройках выбран «Свой ключ», но поле пустое."},
        {"settings that cannot be read", [&] { write(environment.data / "settings.json", "{broken"); }, ""},
        {"no client", [&] { fs::remove(environment.tools / "ipatool"); }, "ipatool не найден"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These three steps undo what an earlier row arranged: the failing store, the settings
        // file and the removed client.
        credentials.heal();
        fs::remove(environment.data / "settings.json");
        tools.install_app_store_client();
        cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1}],"active_account_email":"anna@x.com"})");
        // Bob's session in the folder and a good copy for Anna make the trap: if the guard took
        // the failure for a wrong session, it would put her copy back and change the token
        // compared below.
        session_of(client(), "bob@x.com");
        session_of(copy("anna_x_com"), "anna@x.com");
        const std::string bobs_token = read(client() / "account");
        c.arrange();
        std::string want = c.want_prefix;
        // The guard must pass on the same words that loading the settings gives, so they are read
        // here after the broken file is in place.
        if (want.empty()) {
            auto settings = load_settings(services);
            ASSERT_FALSE(settings);
            want = settings.error_text();
        }

        auto answer = await(ensure_session_matches_account(services, state));
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error_text().starts_with(want)) << answer.error_text();
        // The errors about a missing or expired session begin with this word, so none of these
        // failures may.
        EXPECT_FALSE(answer.error_text().starts_with("Сессия")) << answer.error_text();
        EXPECT_EQ(read(client() / "account"), bobs_token) << "no copy was put back";
    }
}

// The record says whose session the folder holds only as Dravin last left it; before the
// folder is saved as that account's copy, the client's own answer decides.
TEST_F(AccountSession, TheClientConfirmsWhoseSessionTheFolderHoldsBeforeItIsSaved)
{
    struct Case {
        const char* name;
        std::function<void()> folder;  // what the client's folder holds
        bool recorded;                 // the record names anna (else: no record, an earlier release's data)
        bool kept_as_annas;
        int client_runs;
    };
    // The record alone is not enough in either direction: with it, another person's or an
    // unreadable session is still not kept as Anna's, and without it her own session is. An empty
    // folder costs no client run.
    const Case cases[] = {
        {"anna's session", [&] { session_of(client(), "anna@x.com"); }, true, true, 1},
        {"signed in by hand as another", [&] { session_of(client(), "third@x.com"); }, true, false, 1},
        {"signed in by hand with another key", [&] { damaged_session_of(client(), "third@x.com"); }, true, false, 1},
        {"another's, without a record", [&] { session_of(client(), "third@x.com"); }, false, false, 1},
        {"anna's, without a record", [&] { session_of(client(), "anna@x.com"); }, false, true, 1},
        {"no session: nothing to ask", [] {}, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client());
        fs::remove_all(environment.data / "accounts");
        // Starts the count of client runs again, so each row can expect its own number.
        fs::remove(tools.log_path());
        session_of(copy("anna_x_com"), "anna@x.com");
        // Kept as bytes, because an address alone would not show whether the copy was rewritten.
        const std::string annas_copy = read(copy("anna_x_com") / "account");
        c.folder();
        if (c.recorded)
            ASSERT_TRUE(mark_client_folder_owner(services, "anna@x.com"));
        else
            fs::remove(environment.data / "accounts" / "ipatool-owner.json");

        ASSERT_TRUE(await(confirm_client_folder_owner(services, "anna@x.com")));
        EXPECT_EQ(auth_info_runs(), c.client_runs);
        const bool annas = client_folder_belongs_to(services, "anna@x.com");
        // Leaves out one row, Anna's session without a record; for it only the result of the later
        // save is checked.
        if (c.recorded || !c.kept_as_annas)
            EXPECT_EQ(annas, c.kept_as_annas);
        // What a switch or a sign-in does next: settle, then save the folder as anna's copy.
        ASSERT_TRUE(settle_client_folder(services, std::string("anna@x.com")));
        ASSERT_TRUE(save_account_session(services, "anna@x.com"));
        EXPECT_EQ(session_email(copy("anna_x_com") / "account"), "anna@x.com");
        if (!c.kept_as_annas) {
            EXPECT_EQ(read(copy("anna_x_com") / "account"), annas_copy);
            EXPECT_EQ(read(client() / "account"), annas_copy) << "anna's copy is put back in the folder";
        }
    }
    // With no account to confirm there is nothing to compare, and that counts as success.
    EXPECT_TRUE(await(confirm_client_folder_owner(services, std::nullopt)));
}

TEST_F(AccountSession, SessionCheckStages)
{
    // No session was arranged, so the client runs and answers with an error: stage Failed.
    SessionCheck check = await(check_ipatool_session(services, ipatool_session_timeout));
    EXPECT_EQ(check.stage, SessionCheckStage::Failed);
    // The client's own words reach the keyword tests whatever the user text says.
    EXPECT_NE(check.keyword_text.find("failed to get account"), std::string::npos) << check.keyword_text;

    // A client that cannot be found is a stage of its own, so callers can tell it from a session
    // the client rejected.
    fs::remove(environment.tools / "ipatool");
    check = await(check_ipatool_session(services, ipatool_session_timeout));
    EXPECT_EQ(check.stage, SessionCheckStage::ToolsMissing);
    EXPECT_TRUE(check.failure_text.starts_with("ipatool не найден")) << check.failure_text;
}

TEST_F(AccountSession, DiscardForgetsTheActiveAccount)
{
    cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1},{"email":"bob@x.com","added_at":2}],)"
               R"("active_account_email":"anna@x.com","auth_email":"anna@x.com"})");
    credentials.put(auth_email_user, "anna@x.com");
    // Damaged on purpose: the discard goes through only if the client, asked again, also finds the
    // session unreadable.
    damaged_session_of(client(), "anna@x.com");
    write(client() / "cookies", "c");
    session_of(copy("anna_x_com"), "anna@x.com");
    session_of(copy("bob_x_com"), "bob@x.com");
    // Both caches get an entry first; otherwise finding them empty at the end would show nothing.
    state.account_cache->with([](auto& cache) { cache["k"] = {}; });
    state.app_key_cache->with([](auto& cache) { cache["k"] = std::vector<std::string>{"1"}; });

    await_void(discard_active_session(services, state, "anna@x.com"));

    EXPECT_FALSE(fs::exists(copy("anna_x_com")));
    EXPECT_TRUE(fs::exists(copy("bob_x_com") / "account"));
    EXPECT_FALSE(fs::exists(client() / "account"));
    EXPECT_FALSE(fs::exists(client() / "cookies"));
    // Changes to the credential entry are carried out on the store's lane, so it must run dry
    // before the entry is read.
    drain_store_lane();
    EXPECT_EQ(credentials.secret(auth_email_user), std::nullopt);
    AppCache cache = load_app_cache(services);
    EXPECT_EQ(cache.active_account_email, std::nullopt);
    // The older member must go too: with active_account_email absent, a remaining auth_email would
    // make Anna active again.
    EXPECT_EQ(cache.auth_email, std::nullopt);
    // The account stays in the list; only its active mark and its session are gone.
    EXPECT_EQ(cache.apple_accounts.size(), 2u);
    EXPECT_TRUE(state.account_cache->with([](auto& c) { return c.empty(); }));
    EXPECT_TRUE(state.app_key_cache->with([](auto& c) { return c.empty(); }));
}

// What the job read may have been another run's half written token: a session the client,
// asked again, reads is kept, and so is one it cannot ask about.
TEST_F(AccountSession, DiscardNeedsTheClientToFindTheSessionDamagedAgain)
{
    struct Case {
        const char* name;
        std::vector<nlohmann::json> rules;
    };
    // The last row shares the words "failed to get account" with a damaged session, yet an empty
    // keyring says nothing about damage, so it must not lead to a discard.
    const Case cases[] = {
        {"the session reads well", {session_info_rule()}},
        {"the client fails otherwise", {testing::failing_rule({"auth", "info"}, "boom")}},
        {"the keyring is empty", {testing::failing_rule({"auth", "info"}, "failed to get account: failed to get item: "
                                                                          "The specified item could not be found in "
                                                                          "the keyring")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1}],"active_account_email":"anna@x.com"})");
        credentials.put(auth_email_user, "anna@x.com");
        session_of(client(), "anna@x.com");
        session_of(copy("anna_x_com"), "anna@x.com");
        script(c.rules);
        await_void(discard_active_session(services, state, "anna@x.com"));
        // All four places must still name Anna: the folder, her copy, the index and the credential
        // entry.
        EXPECT_EQ(session_email(client() / "account"), "anna@x.com");
        EXPECT_EQ(session_email(copy("anna_x_com") / "account"), "anna@x.com");
        EXPECT_EQ(load_app_cache(services).active_account_email, "anna@x.com");
        EXPECT_EQ(credentials.secret(auth_email_user), "anna@x.com");
    }
}

// A failed job's discard waits for session_lock, so it never runs between the steps of a
// switch or sign-in that holds it; once it runs, an Apple ID made active meanwhile stays.
TEST_F(AccountSession, DiscardWaitsForTheSessionLock)
{
    struct Case {
        const char* name;
        bool switched_meanwhile;  // the lock's holder makes bob active and puts his session in place
    };
    const Case cases[] = {
        {"the job's account is still active", false},
        {"another account became active", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache_text(R"({"apple_accounts":[{"email":"anna@x.com","added_at":1},{"email":"bob@x.com","added_at":2}],)"
                   R"("active_account_email":"anna@x.com","auth_email":"anna@x.com"})");
        credentials.put(auth_email_user, "anna@x.com");
        // With a damaged session the discard would go ahead at once, so only the lock can hold it
        // back.
        damaged_session_of(client(), "anna@x.com");
        session_of(copy("anna_x_com"), "anna@x.com");
        session_of(copy("bob_x_com"), "bob@x.com");

        // The test plays the part of a switch or sign-in in progress by holding the lock itself.
        auto held = state.session_lock->try_lock();
        ASSERT_TRUE(held);
        // Started on the runtime's executor with a future, so this thread stays free to look at
        // the files while the discard waits.
        auto discarded = boost::asio::co_spawn(runtime().executor(),
                                               discard_active_session(services, state, "anna@x.com"),
                                               boost::asio::use_future);
        // Waits until the discard has really queued for the lock; checking earlier could pass just
        // because it had not started.
        while (state.session_lock->waiting() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives a discard that did not stop at the lock time to change something before the checks
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(session_email(client() / "account"), "<unreadable>") << "nothing is touched while the lock is held";
        EXPECT_TRUE(fs::exists(copy("anna_x_com") / "account"));
        if (c.switched_meanwhile) {
            // What a switch does under the lock: Bob's session goes in the folder and his address
            // in the index. The discard was asked for Anna and must notice that she is no longer
            // active.
            session_of(client(), "bob@x.com");
            ASSERT_TRUE(set_active_account(services, "bob@x.com"));
        }
        // Has to come before get(), which would otherwise wait forever for a discard that is
        // waiting for this lock.
        held->release();
        discarded.get();

        if (c.switched_meanwhile) {
            EXPECT_EQ(session_email(client() / "account"), "bob@x.com");
            // Her copy stays too: once she is not the active account, the discard removes nothing
            // at all.
            EXPECT_TRUE(fs::exists(copy("anna_x_com") / "account"));
            EXPECT_EQ(load_app_cache(services).active_account_email, "bob@x.com");
            drain_store_lane();
            EXPECT_EQ(credentials.secret(auth_email_user), "bob@x.com");
        } else {
            EXPECT_FALSE(fs::exists(client() / "account"));
            EXPECT_FALSE(fs::exists(copy("anna_x_com")));
            EXPECT_EQ(load_app_cache(services).active_account_email, std::nullopt);
        }
        EXPECT_TRUE(fs::exists(copy("bob_x_com") / "account"));
    }
}

TEST_F(AccountSession, SearchDirs)
{
    using Dirs = std::vector<fs::path>;
    // A download folder equal to the client's folder is listed once.
    EXPECT_EQ(ipa_search_dirs(services, client()), Dirs{client()});
    // The order follows the paths, not their roles: /zzz comes after the client's folder, /a in
    // the next check before it.
    EXPECT_EQ(ipa_search_dirs(services, "/zzz/downloads"), (Dirs{client(), "/zzz/downloads"}));
    EXPECT_EQ(ipa_search_dirs(services, "/a/downloads"), (Dirs{"/a/downloads", client()}));
    // The client's folder is found through the home folder, so without one only the downloads
    // remain.
    environment.home.reset();
    EXPECT_EQ(ipa_search_dirs(services, "/a/downloads"), Dirs{"/a/downloads"});
}

}  // namespace
}  // namespace dravin
