/*
 * Checks the index file of accounts, pending jobs and action history by running the load, change
 * and save functions against a data folder, then comparing the file's bytes and the reloaded
 * index. The fixture supplies the services, a clock set by hand, a credential store that can be
 * made to fail and an environment that can refuse the data folder. A change loads the current
 * index, alters it and saves it, and an unreadable file is moved aside before it is replaced.
 * Loading alone writes no index and answers an unreadable file with an empty one.
 */
#include "shell/cache_index.h"

#include "persisted_state_fixture.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// Subtitle and kind are fixed; the test of the copied history fields relies on these values.
InstallJob finished_job(std::string id, std::string title = "App")
{
    InstallJob job;
    job.id = std::move(id);
    job.title = std::move(title);
    job.subtitle = "1.0";
    job.kind = "install";
    return job;
}

// Has neither catalog input nor local path. A created_at of its own lets a test tell a replacing
// record from the one it replaced.
PendingJobRecord pending(std::string id, std::uint64_t created_at = 1)
{
    return PendingJobRecord{.id = std::move(id), .kind = "install", .title = "T", .subtitle = "S", .created_at = created_at};
}

// Keeps the order of the entries, so comparing the result checks sorting as well as content.
std::vector<std::string> ids_of(const std::vector<ActionHistoryEntry>& entries)
{
    std::vector<std::string> ids;
    for (const auto& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

class CacheIndexTest : public PersistedStateTest {
protected:
    // The clock is set before the call because add_history_entry takes finished_at from it.
    void add_history(std::string id, std::uint64_t at, std::optional<std::string> udid = std::nullopt)
    {
        clock.set(at);
        EXPECT_TRUE(add_history_entry(services, finished_job(std::move(id)), "done", std::nullopt, std::move(udid)));
    }
};

TEST_F(CacheIndexTest, SavedFileHasTheExactBytes)
{
    AppCache cache;
    // Unsorted and with a repeat on purpose: the file and the reloaded index must hold a, b.
    cache.known_app_ids = {"b", "a", "b"};
    cache.auth_email = "a@b.c";
    cache.apple_accounts = {{"a@b.c", 100}};
    cache.pending_jobs = {
        PendingJobRecord{"j1", "install", "Приложение", "S \"1\"",
                         CatalogInstallInput{"App", "com.x", "123", true, std::nullopt, "1.0"}, std::nullopt, 5},
        PendingJobRecord{"j2", "install", "Local", "", std::nullopt, "/tmp/a\\b.ipa", 6},
    };
    cache.action_history = {
        ActionHistoryEntry{"h1", "a@b.c", "U1", "App", "1.0", "done", "install", 9},
        ActionHistoryEntry{"h2", std::nullopt, std::nullopt, "App", "", "failed", "export", 8},
    };
    ASSERT_TRUE(save_app_cache(services, cache));
    // Absent members are written in two ways: the index, pending records and catalog input store
    // null, while a history entry leaves the key out, as h2 does. Text outside ASCII is written as
    // it is, and the file ends without a line break.
    EXPECT_EQ(read_text(cache_file()), R"({
  "known_app_ids": [
    "a",
    "b"
  ],
  "auth_email": "a@b.c",
  "apple_accounts": [
    {
      "email": "a@b.c",
      "added_at": 100
    }
  ],
  "active_account_email": null,
  "pending_jobs": [
    {
      "id": "j1",
      "kind": "install",
      "title": "Приложение",
      "subtitle": "S \"1\"",
      "catalog_input": {
        "title": "App",
        "bundle_id": "com.x",
        "app_store_id": "123",
        "in_store": true,
        "min_ios": null,
        "version": "1.0",
        "external_version_id": null
      },
      "local_path": null,
      "created_at": 5
    },
    {
      "id": "j2",
      "kind": "install",
      "title": "Local",
      "subtitle": "",
      "catalog_input": null,
      "local_path": "/tmp/a\\b.ipa",
      "created_at": 6
    }
  ],
  "action_history": [
    {
      "id": "h1",
      "account_email": "a@b.c",
      "device_udid": "U1",
      "title": "App",
      "subtitle": "1.0",
      "status": "done",
      "kind": "install",
      "finished_at": 9
    },
    {
      "id": "h2",
      "title": "App",
      "subtitle": "",
      "status": "failed",
      "kind": "export",
      "finished_at": 8
    }
  ]
})");
    EXPECT_EQ(cache.known_app_ids, (std::vector<std::string>{"b", "a", "b"})) << "the caller's value stays";

    AppCache loaded = load_app_cache(services);
    EXPECT_EQ(loaded.known_app_ids, (std::vector<std::string>{"a", "b"}));
    // Whole records are compared, so a member damaged in writing or reading, such as the escaped
    // quote or backslash, shows here.
    EXPECT_EQ(loaded.pending_jobs, cache.pending_jobs);
    EXPECT_EQ(loaded.apple_accounts, cache.apple_accounts);
    EXPECT_EQ(ids_of(loaded.action_history), (std::vector<std::string>{"h1", "h2"}));
    EXPECT_EQ(loaded.action_history[0].device_udid, "U1");
    // A key left out of the file comes back as no value.
    EXPECT_EQ(loaded.action_history[1].account_email, std::nullopt);

    // An empty index still writes all six keys, with its lists on one line.
    ASSERT_TRUE(save_app_cache(services, AppCache{}));
    EXPECT_EQ(read_text(cache_file()), R"({
  "known_app_ids": [],
  "auth_email": null,
  "apple_accounts": [],
  "active_account_email": null,
  "pending_jobs": [],
  "action_history": []
})");
}

// Each text is read twice: by read_app_cache_text, which reports whether it is valid, and by
// load_app_cache, which turns an invalid one into the empty index.
TEST_F(CacheIndexTest, ReaderTable)
{
    const std::string entry = R"({"id": "h", "title": "t", "subtitle": "s", "status": "done", "kind": "install", "finished_at": 1})";
    // The closing brace is left off so that a case can add members such as catalog_input before it
    // closes the record.
    const std::string job = R"({"id": "j", "kind": "install", "title": "t", "subtitle": "s", "created_at": 1)";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
        // Pending jobs expected after loading. It stays 0 for unreadable texts, whose good
        // elements are dropped along with the bad one.
        std::size_t pending = 0;
    };
    // A record may also be an array with its members in the order they are written to the file.
    // Missing trailing members are accepted, as in the index array of five that has no history,
    // but a seventh element is refused. Repeating an unknown key is harmless; repeating a known
    // one makes the file unreadable.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"white space around", " \r\n{}\t\n", true},
        {"optional members null", R"({"auth_email": null, "active_account_email": null})", true},
        {"unknown keys skipped", R"({"extra": 1, "extra": 2, "pending_jobs": [)" + job + "}]}", true, 1},
        {"catalog input null", R"({"pending_jobs": [)" + job + R"(, "catalog_input": null, "local_path": null}]})", true, 1},
        {"catalog input as an array",
         R"({"pending_jobs": [)" + job + R"(, "catalog_input": ["A", "com.a", null, false, null, null]}]})", true, 1},
        // A version id another release wrote in another kind asks for the latest; the job stays.
        {"catalog input with a version id that is no text",
         R"({"pending_jobs": [)" + job +
             R"(, "catalog_input": {"title": "a", "bundle_id": "b", "in_store": true, "external_version_id": 880}}]})",
         true, 1},
        {"the array form", R"([[], null, [], null, [)" + job + "}]]", true, 1},
        {"history entry", R"({"action_history": [)" + entry + "]}", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"text after the value", "{} x", false},
        {"a second value", "{}{}", false},
        {"not UTF-8", "{\"auth_email\": \"\xC3\"}", false},
        {"history entry without finished_at",
         R"({"action_history": [{"id": "h", "title": "t", "subtitle": "s", "status": "done", "kind": "install"}]})", false},
        {"negative created_at", R"({"pending_jobs": [{"id": "j", "kind": "install", "title": "t", "subtitle": "s", "created_at": -1}]})",
         false},
        {"fractional time stamp", R"({"apple_accounts": [{"email": "a@b.c", "added_at": 1.5}]})", false},
        {"time stamp as text", R"({"apple_accounts": [{"email": "a@b.c", "added_at": "1"}]})", false},
        {"accounts given as null", R"({"apple_accounts": null})", false},
        {"ids given as null", R"({"known_app_ids": null})", false},
        {"an id that is a number", R"({"known_app_ids": ["a", 5]})", false},
        {"key written twice", R"({"known_app_ids": [], "known_app_ids": []})", false},
        {"key written twice in an entry",
         R"({"action_history": [{"id": "h", "id": "h", "title": "t", "subtitle": "s", "status": "done", "kind": "install", "finished_at": 1}]})",
         false},
        {"catalog input repeating title",
         R"({"pending_jobs": [)" + job + R"(, "catalog_input": {"title": "a", "title": "a", "bundle_id": "b", "in_store": true}}]})",
         false},
        {"catalog input without in_store", R"({"pending_jobs": [)" + job + R"(, "catalog_input": {"title": "a", "bundle_id": "b"}}]})",
         false},
        {"one bad element spoils the file", R"({"pending_jobs": [)" + job + "}, " + job + R"(, "kind": 3}]})", false},
        {"e-mail as a number", R"({"auth_email": 5})", false},
        {"a list, not a record", "[[], null, [], null, [], [], 1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(cache_file(), c.text);
        auto text = read_text(cache_file());
        auto parsed = read_app_cache_text(text);
        EXPECT_EQ(parsed.ok(), c.readable) << (parsed ? "" : parsed.error_text());
        AppCache loaded = load_app_cache(services);
        EXPECT_EQ(loaded.pending_jobs.size(), c.pending);
        EXPECT_EQ(read_text(cache_file()), text) << "loading writes nothing";
    }
}

TEST_F(CacheIndexTest, MissingFileIsTheEmptyIndexAndCreatesOnlyTheFolder)
{
    AppCache loaded = load_app_cache(services);
    EXPECT_TRUE(loaded.apple_accounts.empty() && loaded.pending_jobs.empty() && loaded.action_history.empty() &&
                loaded.known_app_ids.empty());
    EXPECT_FALSE(loaded.auth_email || loaded.active_account_email);
    EXPECT_TRUE(fs::is_directory(data_dir()));
    EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(CacheIndexTest, LoneAuthEmailMigrationTable)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<AppleAccount> accounts;
        std::optional<std::string> active;
    };
    // The load stamps a migrated account with the current time, so 777 marks the ones that came
    // from auth_email.
    clock.set(777);
    const Case cases[] = {
        {"moved, trimmed and lower-cased", R"({"auth_email": "  User@Mail.COM "})", {{"user@mail.com", 777}}, "user@mail.com"},
        {"spaces only", R"({"auth_email": "   "})", {}, std::nullopt},
        {"accounts already listed", R"({"auth_email": "x@y.z", "apple_accounts": [{"email": "a@b.c", "added_at": 1}]})",
         {{"a@b.c", 1}}, std::nullopt},
        {"active account kept", R"({"auth_email": "x@y.z", "active_account_email": "other@y.z"})", {{"x@y.z", 777}},
         "other@y.z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(cache_file(), c.text);
        AppCache loaded = load_app_cache(services);
        EXPECT_EQ(loaded.apple_accounts, c.accounts);
        EXPECT_EQ(loaded.active_account_email, c.active);
    }
    write_text(cache_file(), R"({"auth_email": "  User@Mail.COM "})");
    EXPECT_EQ(load_app_cache(services).auth_email, "  User@Mail.COM ") << "auth_email keeps its text";
    // No record has this id, so the call changes nothing itself and the stored account can only
    // come from the load's migration.
    EXPECT_TRUE(remove_pending_job(services, "none"));
    EXPECT_NE(read_text(cache_file()).find(R"("email": "user@mail.com")"), std::string::npos) << "the next save writes it";
}

TEST_F(CacheIndexTest, UnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    // Cut off inside the first account, as an interrupted write would leave it.
    write_text(cache_file(), "{\"apple_accounts\": [{\"email\": \"a@b.c\"");
    EXPECT_TRUE(add_pending_job(services, pending("j1")));
    // += extends the file name itself, whereas /= would look for an entry inside a folder of the
    // index's name.
    EXPECT_EQ(read_text(fs::path(cache_file()) += ".corrupt"), "{\"apple_accounts\": [{\"email\": \"a@b.c\"");
    AppCache loaded = load_app_cache(services);
    ASSERT_EQ(loaded.pending_jobs.size(), 1u);

    // A readable file is simply replaced.
    EXPECT_TRUE(add_pending_job(services, pending("j2")));
    // The first save left a valid file, so this one has nothing to keep aside and no further name
    // is used.
    EXPECT_FALSE(fs::exists(fs::path(cache_file()) += ".corrupt.1"));
    EXPECT_EQ(load_app_cache(services).pending_jobs.size(), 2u);
}

TEST_F(CacheIndexTest, EveryDamagedFileIsKeptUnderANameOfItsOwn)
{
    // The third is a folder, which a plain rename would put over an empty folder kept before.
    fs::create_directories(fs::path(cache_file()) += ".corrupt.2");
    // The names are taken in turn: .corrupt, then .corrupt.1. The folder made above holds
    // .corrupt.2, so the third text goes to .corrupt.3.
    const char* damaged[] = {"first", "{\"second\"", ""};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        write_text(cache_file(), text);
        ASSERT_TRUE(add_pending_job(services, pending(text)));
    }
    // A folder with content now stands in the file's place; it cannot be read as an index and
    // moves whole to .corrupt.4.
    fs::remove(cache_file());
    fs::create_directories(fs::path(cache_file()) / "inside");
    ASSERT_TRUE(add_pending_job(services, pending("folder")));

    EXPECT_EQ(read_text(fs::path(cache_file()) += ".corrupt"), "first");
    EXPECT_EQ(read_text(fs::path(cache_file()) += ".corrupt.1"), "{\"second\"");
    EXPECT_TRUE(fs::is_empty(fs::path(cache_file()) += ".corrupt.2"));
    EXPECT_EQ(read_text(fs::path(cache_file()) += ".corrupt.3"), "");
    EXPECT_TRUE(fs::is_directory(fs::path(cache_file()) += ".corrupt.4/inside"));
    // Each recovery starts from the empty index, so the records added before it are gone and the
    // last one is left alone.
    EXPECT_EQ(load_app_cache(services).pending_jobs.size(), 1u);
}

// Opening a pipe with no writer would block, and /dev/zero has no end, so a load that tried to
// read either would never come back.
TEST_F(CacheIndexTest, APipeOrADeviceInTheFilesPlaceIsNeverReadAndIsKeptAside)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        // Looks at the kept entry itself and not at what a link points to, which proves that it
        // was moved and not copied.
        std::function<bool(const fs::path& aside)> kept;
    };
    const Case cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(cache_file().c_str(), 0600), 0); },
         [](const fs::path& aside) { return fs::is_fifo(fs::symlink_status(aside)); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", cache_file()); },
         [](const fs::path& aside) { return fs::is_symlink(aside) && fs::read_symlink(aside) == "/dev/zero"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new folder, so the kept entry gets the first name, .corrupt.
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        c.make();
        EXPECT_TRUE(load_app_cache(services).pending_jobs.empty());
        ASSERT_TRUE(add_pending_job(services, pending("j1")));
        EXPECT_TRUE(c.kept(fs::path(cache_file()) += ".corrupt"));
        EXPECT_EQ(load_app_cache(services).pending_jobs.size(), 1u);
    }
}

TEST_F(CacheIndexTest, PendingJobs)
{
    EXPECT_TRUE(add_pending_job(services, pending("a", 1)));
    EXPECT_TRUE(add_pending_job(services, pending("b", 2)));
    // Same id as the first record but with created_at 3, which shows below that the new record
    // won.
    EXPECT_TRUE(add_pending_job(services, pending("a", 3)));
    auto jobs = load_app_cache(services).pending_jobs;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, "b");
    EXPECT_EQ(jobs[1].id, "a");
    EXPECT_EQ(jobs[1].created_at, 3u) << "the same id is replaced and goes last";

    // Removing an unknown id succeeds and must leave the same bytes.
    std::string before = read_text(cache_file());
    EXPECT_TRUE(remove_pending_job(services, "unknown"));
    EXPECT_EQ(read_text(cache_file()), before);
    EXPECT_TRUE(remove_pending_job(services, "a"));
    EXPECT_EQ(load_app_cache(services).pending_jobs.size(), 1u);
}

TEST_F(CacheIndexTest, HistoryOrderAndCap)
{
    // The result is newest first: 200, 200, 100. Equal times keep the order in which they were
    // added.
    add_history("old", 100);
    add_history("same-second-1", 200);
    add_history("same-second-2", 200);
    EXPECT_EQ(ids_of(load_app_cache(services).action_history),
              (std::vector<std::string>{"same-second-1", "same-second-2", "old"}))
        << "the later of two equal times comes second";

    // 300 now beats both entries at 200, so the replaced entry moves from the end to the front.
    add_history("old", 300);
    auto history = load_app_cache(services).action_history;
    EXPECT_EQ(ids_of(history), (std::vector<std::string>{"old", "same-second-1", "same-second-2"}));
    EXPECT_EQ(history[0].finished_at, 300u) << "an entry of the same id is replaced";

    // Fills the history to its cap of 200 in one save, newest first: bulk-199 has time 1199 and
    // bulk-0 has 1000.
    AppCache full;
    for (int i = 199; i >= 0; --i)
        full.action_history.push_back(ActionHistoryEntry{.id = "bulk-" + std::to_string(i), .status = "done",
                                                         .finished_at = 1000 + static_cast<std::uint64_t>(i)});
    ASSERT_TRUE(save_app_cache(services, full));

    // This would make 201 entries, so the one with the lowest time, bulk-0, falls out.
    add_history("newest", 5000);
    history = load_app_cache(services).action_history;
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(history.front().id, "newest");
    EXPECT_EQ(history.back().id, "bulk-1") << "the oldest is dropped";

    // Time 1 sorts behind bulk-1 at 1001, into place 201, and is cut.
    add_history("ancient", 1);
    history = load_app_cache(services).action_history;
    EXPECT_EQ(history.size(), 200u);
    EXPECT_EQ(history.back().id, "bulk-1") << "an entry older than all kept ones is dropped at once";

    EXPECT_TRUE(remove_history_entry(services, "newest"));
    EXPECT_EQ(load_app_cache(services).action_history.front().id, "bulk-199");
}

TEST_F(CacheIndexTest, HistoryEntryCarriesTheJobAndTheRun)
{
    // finished_at comes from the clock and not from the job; account and device are those passed
    // to the call.
    clock.set(42);
    EXPECT_TRUE(add_history_entry(services, finished_job("j", "Title"), "failed", "a@b.c", "U1"));
    auto entry = load_app_cache(services).action_history.at(0);
    EXPECT_EQ(entry.id, "j");
    EXPECT_EQ(entry.title, "Title");
    EXPECT_EQ(entry.subtitle, "1.0");
    EXPECT_EQ(entry.kind, "install");
    EXPECT_EQ(entry.status, "failed");
    EXPECT_EQ(entry.account_email, "a@b.c");
    EXPECT_EQ(entry.device_udid, "U1");
    EXPECT_EQ(entry.finished_at, 42u);
}

TEST_F(CacheIndexTest, KnownAppIdsAreStoredSortedWithoutRepeats)
{
    // The order is that of text, not of numbers: 3 comes after 20 because its first character is
    // greater.
    update_known_app_ids(services, {"20", "10", "3"});
    EXPECT_EQ(load_app_cache(services).known_app_ids, (std::vector<std::string>{"10", "20", "3"}));
}

TEST_F(CacheIndexTest, Accounts)
{
    clock.set(10);
    ASSERT_TRUE(remember_account(services, " Zed@Mail.com "));
    clock.set(20);
    ASSERT_TRUE(remember_account(services, "amy@mail.com"));
    // A prefix of the address above; it must count as another account, and it sorts before the
    // longer one.
    ASSERT_TRUE(remember_account(services, "amy@mail.co"));
    clock.set(30);
    // Already known in another spelling, so no second entry is made and the first time, 10, stays.
    ASSERT_TRUE(remember_account(services, "ZED@mail.com"));
    EXPECT_EQ(load_app_cache(services).apple_accounts,
              (std::vector<AppleAccount>{{"amy@mail.co", 20}, {"amy@mail.com", 20}, {"zed@mail.com", 10}}));

    // An unlisted address is refused without a write to the credential store.
    auto missing = set_active_account(services, "nobody@mail.com");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "Аккаунт не найден в списке");
    EXPECT_EQ(credentials.writes(), 0);

    ASSERT_TRUE(set_active_account(services, " AMY@mail.com"));
    AppCache cache = load_app_cache(services);
    EXPECT_EQ(cache.active_account_email, "amy@mail.com");
    EXPECT_EQ(cache.auth_email, "amy@mail.com");
    // The active address is kept in three places that should agree: active_account_email,
    // auth_email and this entry of the credential store.
    EXPECT_EQ(credentials.secret(auth_email_user), "amy@mail.com");

    // A store that cannot be written leaves the index in charge.
    credentials.fail_writes("Ошибка хранилища паролей: denied");
    // Still succeeds: the index is saved, and the failed credential write is not passed on to the
    // caller.
    ASSERT_TRUE(set_active_account(services, "zed@mail.com"));
    EXPECT_EQ(load_app_cache(services).active_account_email, "zed@mail.com");
    credentials.heal();
    ASSERT_TRUE(set_active_account(services, "amy@mail.com"));

    // Removing an inactive account leaves the active one and its credential entry alone.
    ASSERT_TRUE(remove_stored_account(services, "zed@mail.com"));
    cache = load_app_cache(services);
    EXPECT_EQ(cache.apple_accounts.size(), 2u);
    EXPECT_EQ(cache.active_account_email, "amy@mail.com");
    EXPECT_EQ(credentials.secret(auth_email_user), "amy@mail.com");

    ASSERT_TRUE(remove_stored_account(services, "Amy@Mail.com"));
    cache = load_app_cache(services);
    EXPECT_EQ(cache.apple_accounts, (std::vector<AppleAccount>{{"amy@mail.co", 20}}));
    EXPECT_FALSE(cache.active_account_email || cache.auth_email);
    EXPECT_EQ(credentials.secret(auth_email_user), std::nullopt) << "the entry would still name the removed account";

    std::string before = read_text(cache_file());
    ASSERT_TRUE(remove_stored_account(services, "nobody@mail.com"));
    EXPECT_EQ(read_text(cache_file()), before);
}

// A sign-in's remember and activate, and a removal's hand-over, are each one save.
TEST_F(CacheIndexTest, AccountChangesAreOneSaveEach)
{
    clock.set(10);
    ASSERT_TRUE(remember_and_activate_account(services, " Zed@Mail.com "));
    clock.set(20);
    ASSERT_TRUE(remember_and_activate_account(services, "amy@mail.com"));
    // The third sign-in repeats the first address: it becomes active again but keeps its added_at
    // of 10 and its place after amy.
    clock.set(30);
    ASSERT_TRUE(remember_and_activate_account(services, "zed@mail.com"));
    AppCache cache = load_app_cache(services);
    EXPECT_EQ(cache.apple_accounts, (std::vector<AppleAccount>{{"amy@mail.com", 20}, {"zed@mail.com", 10}}));
    EXPECT_EQ(cache.active_account_email, "zed@mail.com");
    EXPECT_EQ(cache.auth_email, "zed@mail.com");
    EXPECT_EQ(credentials.secret(auth_email_user), "zed@mail.com");

    struct Case {
        const char* name;
        const char* removed;
        std::optional<std::string> successor;
        std::optional<std::string> want_active;
    };
    const Case cases[] = {
        {"another account: the active one stays", "amy@mail.com", std::nullopt, "zed@mail.com"},
        {"the active one, handed over", "zed@mail.com", "amy@mail.com", "amy@mail.com"},
        {"a successor that is not stored is none", "zed@mail.com", "ghost@mail.com", std::nullopt},
        {"the active one, nobody left", "zed@mail.com", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Index and credential entry are both reset, since the case before may have changed
        // either.
        write_text(cache_file(), R"({"apple_accounts":[{"email":"amy@mail.com","added_at":20},)"
                                 R"({"email":"zed@mail.com","added_at":10}],"active_account_email":"zed@mail.com",)"
                                 R"("auth_email":"zed@mail.com"})");
        credentials.put(auth_email_user, "zed@mail.com");
        ASSERT_TRUE(remove_account_handing_over(services, c.removed, c.successor));
        AppCache after = load_app_cache(services);
        EXPECT_EQ(after.apple_accounts.size(), 1u);
        EXPECT_EQ(after.active_account_email, c.want_active);
        EXPECT_EQ(after.auth_email, c.want_active);
        // With no want_active, the entry must have been deleted.
        EXPECT_EQ(credentials.secret(auth_email_user), c.want_active) << "the entry follows the index";
    }
}

TEST_F(CacheIndexTest, RemovingAnotherAccountKeepsAnOlderAuthEmail)
{
    write_text(cache_file(), R"({"auth_email": "old@mail.com", "apple_accounts": [{"email": "old@mail.com", "added_at": 1}],
        "active_account_email": "new@mail.com"})");
    ASSERT_TRUE(remove_stored_account(services, "old@mail.com"));
    AppCache cache = load_app_cache(services);
    // auth_email is cleared along with the active account. Here the active one is another, so it
    // stays although it names the removed account.
    EXPECT_EQ(cache.auth_email, "old@mail.com");
    EXPECT_EQ(cache.active_account_email, "new@mail.com");
}

TEST_F(CacheIndexTest, SaveFailuresAreAnswered)
{
    environment.data_failure = "no data folder";
    struct Case {
        const char* name;
        std::function<Result<void>()> save;
        const char* want;
    };
    // Each change passes on the error of its save, apart from the activation: with no index to
    // load the account is unknown, and that is answered first.
    const Case cases[] = {
        {"remember", [&] { return remember_account(services, "a@b.c"); }, "no data folder"},
        {"activate an unknown account", [&] { return set_active_account(services, "a@b.c"); },
         "Аккаунт не найден в списке"},
        {"remove an account", [&] { return remove_stored_account(services, "a@b.c"); }, "no data folder"},
        {"add a pending record", [&] { return add_pending_job(services, pending("j")); }, "no data folder"},
        {"remove a pending record", [&] { return remove_pending_job(services, "j"); }, "no data folder"},
        {"end a job", [&] { return end_pending_job(services, "j", nullptr, "done", std::nullopt, std::nullopt); },
         "no data folder"},
        {"queue a job again", [&] { return requeue_pending_job(services, pending("j")); }, "no data folder"},
        {"add a history entry",
         [&] { return add_history_entry(services, finished_job("j"), "done", std::nullopt, std::nullopt); },
         "no data folder"},
        {"remove a history entry", [&] { return remove_history_entry(services, "j"); }, "no data folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = c.save();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error_text(), c.want);
    }
    // The list has no way to carry an error, so a missing folder gives no entries. The failed add
    // is not held over, and the job that ended was passed as null, which leaves no entry either.
    EXPECT_TRUE(list_action_history(services).empty());
}

// Writes beyond a few bytes fail with EFBIG while it lives; root cannot get around it, as it
// can around permissions.
class FileSizeLimit {
public:
    // Unless SIGXFSZ is ignored, the first write past the limit ends the process instead of
    // failing with EFBIG, so the signal is set before the limit. Both are process-wide; keep the
    // object's scope short.
    explicit FileSizeLimit(rlim_t bytes)
    {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit drops. The hard one stays as it was, so the old value can be
        // restored without privileges.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { lift(); }
    // Undoes the constructor in reverse order, so no write can meet the limit with the signal
    // active. The flag lets it be called early: the destructor's later call then does nothing.
    void lift()
    {
        if (lifted_)
            return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = SIG_DFL;
    bool lifted_ = false;
};

TEST_F(CacheIndexTest, AJobEndThatCannotBeSavedIsKeptUntilASaveSucceeds)
{
    EXPECT_TRUE(add_pending_job(services, pending("ended", 1)));
    EXPECT_TRUE(add_pending_job(services, pending("other", 2)));
    const std::string before = read_text(cache_file());
    clock.set(50);
    {
        // 16 bytes are fewer than even an empty index takes, so each save in this scope fails.
        FileSizeLimit limit(16);
        InstallJob job = finished_job("ended");
        // The call drops the pending record and adds the history entry as one change. When the
        // save fails, the caller gets the error, and the change is held and shown by later loads
        // until a save carries it.
        auto ended = end_pending_job(services, "ended", &job, "done", "a@b.c", "U1");
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error_text(), "File too large (os error 27)");
        auto cancelled = remove_pending_job(services, "other");
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error_text(), "File too large (os error 27)");
        EXPECT_EQ(read_text(cache_file()), before);
        // Every load shows the ends meanwhile.
        EXPECT_TRUE(load_app_cache(services).pending_jobs.empty());
        EXPECT_EQ(ids_of(list_action_history(services)), std::vector<std::string>{"ended"});
        // Unlike an end, a failed add is only reported: its record is missing from the index
        // checked below.
        auto queued = add_pending_job(services, pending("new", 3));
        ASSERT_FALSE(queued);
        EXPECT_EQ(queued.error_text(), "File too large (os error 27)");
    }
    // The next save that succeeds writes them, whatever it changes itself.
    ASSERT_TRUE(remember_account(services, "a@b.c"));
    AppCache stored = load_app_cache(services);
    EXPECT_TRUE(stored.pending_jobs.empty());
    ASSERT_EQ(stored.action_history.size(), 1u);
    EXPECT_EQ(stored.action_history[0].id, "ended");
    EXPECT_EQ(stored.action_history[0].finished_at, 50u);
    EXPECT_EQ(stored.action_history[0].device_udid, "U1");
    // Written once: a later change of the same job stands.
    ASSERT_TRUE(requeue_pending_job(services, pending("ended", 1)));
    stored = load_app_cache(services);
    EXPECT_EQ(stored.pending_jobs.size(), 1u);
    // Queuing the job again takes its entry out of the history. If the held end were applied once
    // more, the pending record would vanish and the entry return.
    EXPECT_TRUE(stored.action_history.empty());
}

TEST_F(CacheIndexTest, ActionHistoryOfTheSelectedDeviceTable)
{
    // Added out of time order; newest first they are a2 at 40, none at 30, b1 at 20 and a1 at 10.
    add_history("a1", 10, "A");
    add_history("none", 30);
    add_history("b1", 20, "B");
    add_history("a2", 40, "A");
    struct Case {
        const char* name;
        const char* selected;  // nullptr: no settings file
        std::vector<std::string> want;
    };
    // Entries are filtered by the selected device only if it has some; a selection that is
    // missing, blank, unreadable or without entries shows the whole history. The filter for A also
    // drops the entry that has no device.
    const Case cases[] = {
        {"no settings file", nullptr, {"a2", "none", "b1", "a1"}},
        {"device A", R"("A")", {"a2", "a1"}},
        {"device B, trimmed", R"(" B ")", {"b1"}},
        {"a device without entries", R"("C")", {"a2", "none", "b1", "a1"}},
        {"blank selection", R"("  ")", {"a2", "none", "b1", "a1"}},
        {"settings that cannot be read", "", {"a2", "none", "b1", "a1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing.
        fs::remove(settings_file(), ignored);
        if (c.selected) {
            // The selection is spliced in as raw JSON, so the table's values bring their own
            // quotes. The bare 5 is a number where a text is expected, which makes the settings
            // unreadable.
            write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true,
                "ipatool_keychain_mode": "random", "selected_device_udid": )" +
                                            std::string(*c.selected ? c.selected : "5") + "}");
        }
        EXPECT_EQ(ids_of(list_action_history(services)), c.want);
    }
}

}  // namespace
}  // namespace dravin
