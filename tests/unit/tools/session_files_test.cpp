/*
 * Exercises how ipatool sessions are saved, restored, cleared and removed, on real files in a
 * scratch folder with a fake environment and process probe. A session is the `account` file, with
 * optional `cookies`, in the client's own folder; each Apple ID has a copy under `accounts` in the
 * data folder, in a folder named by a key made from its e-mail. Saving copies outwards, and only
 * if the owner recorded for the client's folder is that account, so tests mark the owner first;
 * restoring copies back. The fixture is fresh for each test, but rows of one table share it and
 * reset the files themselves.
 */
#include "tools/session_files.h"

#include "tools/client_folder_owner.h"

#include "fakes/fake_environment.h"
#include "fakes/scratch_folder.h"
#include "platform/process_probe.h"
#include "shell/services.h"

#include "session_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers with whatever `running` is set to and counts the questions, so a test can tell a lock
// kept because of its age from one kept because the client runs.
class FakeProbe final : public ProcessProbe {
public:
    bool is_running(std::string_view name) override
    {
        ++asked;
        last_name = std::string(name);
        return running;
    }
    bool running = false;
    int asked = 0;
    std::string last_name;
};

class SessionFiles : public ::testing::Test {
protected:
    // `services` holds only the addresses of the members below, so a test can change `environment`
    // or `probe` later and the code under test sees it.
    SessionFiles()
    {
        services.environment = &environment;
        services.processes = &probe;
    }

    fs::path client() const { return testing::client_folder(environment); }
    fs::path copy(const std::string& key) const { return testing::account_copy(environment, key); }

    static void write(const fs::path& path, std::string_view text) { testing::write_file(path, text); }
    static std::string read(const fs::path& path) { return testing::read_file(path); }
    static unsigned mode(const fs::path& path)
    {
        // The mask drops the file type and leaves the permission bits. A missing file gives 0,
        // which no expectation here takes for a valid mode, and a link would report its target's
        // mode.
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    // Declared first because `environment` is built from its path; members are initialised in this
    // order and destroyed in reverse.
    ScratchFolder scratch;
    FakeEnvironment environment{scratch.path()};
    FakeProbe probe;
    Services services;
};

TEST(AccountFolderKey, Table)
{
    struct Case {
        const char* name;
        const char* email;
        const char* key;
    };
    // The key is made from whole characters, not bytes: the two bytes of the letter after "J" give
    // one mark, and so do the four bytes between "a" and "b". The literals are split after \x80
    // and \x9C because a hex escape would otherwise swallow the "b" that follows as another digit.
    const Case cases[] = {
        {"trimmed and lower-cased", " Box.One ", "box_one"},
        {"every other ASCII character", "a.b+c@mail-x.com", "a_b_c_mail_x_com"},
        {"one mark per non-ASCII letter", "J\xC3\xBCrgen@x.de", "j_rgen_x_de"},
        {"a four-byte character is one mark", "a\xF0\x9F\x98\x80" "b", "a_b"},
        {"Unicode capitals lower-cased first", "\xC3\x9C" "ber@X", "_ber_x"},
        {"white space only", " \t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(account_folder_key(c.email), c.key);
    }
    EXPECT_EQ(account_folder_key(" Anna@Mail.COM "), account_folder_key("anna@mail.com"));
    // The key is no identity: both addresses become "a_b_x_com". Code that picks a folder must
    // therefore compare the recorded e-mail as well.
    EXPECT_EQ(account_folder_key("a.b@x.com"), account_folder_key("a_b@x_com"));
}

TEST_F(SessionFiles, EmptyKeyIsRefused)
{
    for (const char* email : {"", "   "}) {
        auto folder = account_session_dir(services, email);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error_text(), "Укажите Apple ID");
    }
    // Appending an empty key to a path gives `accounts` itself, so removing by it would take
    // everybody's copies; this neighbour must survive.
    write(environment.data / "accounts" / "a_x" / "account", "{}");
    EXPECT_FALSE(remove_account_session(services, " "));
    EXPECT_TRUE(fs::exists(environment.data / "accounts" / "a_x" / "account"));
}

TEST_F(SessionFiles, CookieLockAges)
{
    struct Case {
        const char* name;
        CookieLockMode mode;
        std::chrono::nanoseconds age;  // now minus the lock's last write
        bool running;
        bool kept;
        int probe_calls;
    };
    // The age is tested first: up to and including 30 s, or with a write time in the future, the
    // lock stays and the probe is not asked. Past that, a running client still keeps its lock.
    // Forced mode skips the age test but not the probe.
    const Case cases[] = {
        {"young lock kept unasked", CookieLockMode::Normal, 5s, false, true, 0},
        {"exactly 30 s is kept", CookieLockMode::Normal, 30s, false, true, 0},
        {"just over 30 s goes", CookieLockMode::Normal, 30s + 1ms, false, false, 1},
        {"old lock of a running client kept", CookieLockMode::Normal, 60s, true, true, 1},
        {"a future time is kept", CookieLockMode::Normal, -10s, false, true, 0},
        {"forced ignores the age", CookieLockMode::Forced, 0s, false, false, 1},
        {"forced ignores a future time", CookieLockMode::Forced, -10s, false, false, 1},
        {"forced keeps a running client's lock", CookieLockMode::Forced, 0s, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path lock = client() / "cookies.lock";
        write(lock, "");
        // The "now" passed in is built from the lock's own write time, so the 1 ms beyond the
        // limit does not depend on how fast the test runs.
        fs::file_time_type written = fs::last_write_time(lock);
        probe.running = c.running;
        probe.asked = 0;
        clear_stale_cookie_lock(services, c.mode,
                                written + std::chrono::duration_cast<fs::file_time_type::duration>(c.age));
        EXPECT_EQ(fs::exists(lock), c.kept);
        EXPECT_EQ(probe.asked, c.probe_calls);
    }
    EXPECT_EQ(probe.last_name, "ipatool");
}

TEST_F(SessionFiles, WithoutAProfileFolder)
{
    environment.home.reset();
    EXPECT_FALSE(ipatool_home_dir(services));
    EXPECT_FALSE(has_ipatool_session(services));
    clear_ipatool_session(services);
    clear_stale_cookie_lock(services, CookieLockMode::Forced);
    // Even the forced mode stops before the probe, as there is no folder in which a lock could
    // lie.
    EXPECT_EQ(probe.asked, 0);
    // Saving with no client folder is a success that copies nothing, whereas restoring has nowhere
    // to write and must fail.
    EXPECT_TRUE(save_account_session(services, "a@x.com"));
    EXPECT_FALSE(fs::exists(copy("a_x_com")));
    auto restored = restore_account_session(services, "a@x.com");
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error_text(), "Не найдена папка ipatool");
}

TEST_F(SessionFiles, AFolderANewerClientMovedComesBack)
{
    const fs::path state = scratch.path() / "state";
    const fs::path data = scratch.path() / "xdg-data";
    struct Case {
        const char* name;
        std::vector<fs::path> state_dirs;
        bool client_there;
        bool moved_is_file;
        fs::path moved;  // where the moved folder (or file) lies
        bool brought_back;
    };
    // The folder moves back only if the client's own is absent and the thing found is a directory.
    // In the last row the moved folder does exist on disk, but no listed folder leads to it.
    const Case cases[] = {
        {"from the state folder", {state, data}, false, false, state / "ipatool", true},
        {"from the data folder when no state folder is set", {data}, false, false, data / "ipatool", true},
        {"both there: both stay", {state}, true, false, state / "ipatool", false},
        {"a file in its place is left alone", {state}, false, true, state / "ipatool", false},
        {"no desktop folders", {}, false, false, state / "ipatool", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without leftovers; a client folder brought back by one row would block
        // the move in the next.
        fs::remove_all(client());
        fs::remove_all(state);
        fs::remove_all(data);
        environment.state_dirs = c.state_dirs;
        if (c.moved_is_file) {
            write(c.moved, "not a folder");
        } else {
            write(c.moved / "account", "moved-token");
            write(c.moved / "cookies", "moved-cookies");
        }
        if (c.client_there)
            write(client() / "account", "own-token");
        EXPECT_EQ(bring_back_client_folder(services), c.brought_back);
        if (c.brought_back) {
            EXPECT_EQ(read(client() / "account"), "moved-token");
            EXPECT_EQ(read(client() / "cookies"), "moved-cookies");
            EXPECT_FALSE(fs::exists(c.moved));
        } else {
            // When nothing moves, both sides must be untouched: the moved item keeps its content,
            // and the client's folder has an account only if the row put one there.
            EXPECT_EQ(read(c.moved_is_file ? c.moved : c.moved / "account"),
                      c.moved_is_file ? "not a folder" : "moved-token");
            EXPECT_EQ(fs::exists(client() / "account"), c.client_there);
        }
    }
}

TEST_F(SessionFiles, SaveWritesPrivateCopies)
{
    write(client() / "account", R"({"email":"a@x.com"})");
    write(client() / "cookies", "cookie-1");
    // Without this record the save below would succeed and copy nothing.
    ASSERT_TRUE(mark_client_folder_owner(services, "a@x.com"));
    // The e-mail is trimmed and lower-cased before it is compared with the owner and turned into a
    // key, so this lands in "a_x_com".
    ASSERT_TRUE(save_account_session(services, " A@X.com "));
    EXPECT_EQ(read(copy("a_x_com") / "account"), R"({"email":"a@x.com"})");
    EXPECT_EQ(read(copy("a_x_com") / "cookies"), "cookie-1");
    EXPECT_EQ(mode(environment.data / "accounts"), 0700u);
    EXPECT_EQ(mode(copy("a_x_com")), 0700u);
    EXPECT_EQ(mode(copy("a_x_com") / "account"), 0600u);
    EXPECT_EQ(mode(copy("a_x_com") / "cookies"), 0600u);
    EXPECT_TRUE(has_account_session(services, "a@x.com"));

    // A later save without cookies leaves no cookies of the earlier sign-in beside it.
    fs::remove(client() / "cookies");
    write(client() / "account", R"({"email":"a@x.com","n":2})");
    ASSERT_TRUE(save_account_session(services, "a@x.com"));
    EXPECT_EQ(read(copy("a_x_com") / "account"), R"({"email":"a@x.com","n":2})");
    EXPECT_FALSE(fs::exists(copy("a_x_com") / "cookies"));
}

TEST_F(SessionFiles, AFolderMadeByAnOlderReleaseBecomesPrivate)
{
    fs::create_directories(copy("a_x_com"));
    // Set explicitly, since the mode `create_directories` leaves depends on the process's umask.
    // The save must tighten a folder it finds, not just one it creates.
    fs::permissions(copy("a_x_com"), fs::perms(0755), fs::perm_options::replace);
    write(client() / "account", "{}");
    ASSERT_TRUE(mark_client_folder_owner(services, "a@x.com"));
    ASSERT_TRUE(save_account_session(services, "a@x.com"));
    EXPECT_EQ(mode(copy("a_x_com")), 0700u);
}

// The stock client's `account` is an encrypted token, not JSON: any bytes are a session, and
// they travel between the client's folder and the copies unchanged.
TEST_F(SessionFiles, AnyBytesAreASession)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The row with NUL bytes needs an explicit length, as construction from a plain pointer would
    // stop after two bytes. The 11 covers four leading bytes, the five of "token", the final \x00
    // and the literal's own terminator.
    const Case cases[] = {
        {"the client's token", "eyJhbGciOiJBMjU2S1ciLCJlbmMiOiJBMjU2R0NNIn0.a2V5.aXY.Y2lwaGVy.dGFn"},
        {"not UTF-8, with NUL bytes", std::string("\xff\xfe\x00\x80token\x00", 11)},
        {"empty", ""},
        {"1 MB", std::string(1024 * 1024, 'x') + "end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client());
        // This also deletes the owner record, which lies in `accounts`, so each row has to mark
        // the owner again before it saves.
        fs::remove_all(environment.data / "accounts");
        write(client() / "account", c.bytes);
        write(client() / "cookies", c.bytes + "-cookies");
        EXPECT_TRUE(has_ipatool_session(services));
        ASSERT_TRUE(mark_client_folder_owner(services, "a@x.com"));
        ASSERT_TRUE(save_account_session(services, "a@x.com"));
        EXPECT_TRUE(has_account_session(services, "a@x.com"));
        EXPECT_EQ(read(copy("a_x_com") / "account"), c.bytes);
        EXPECT_EQ(read(copy("a_x_com") / "cookies"), c.bytes + "-cookies");

        // Emptying the client's folder first proves that the bytes compared below came from the
        // copy.
        clear_ipatool_session(services);
        EXPECT_FALSE(has_ipatool_session(services));
        ASSERT_TRUE(restore_account_session(services, "a@x.com"));
        EXPECT_EQ(read(client() / "account"), c.bytes);
        EXPECT_EQ(read(client() / "cookies"), c.bytes + "-cookies");
        ASSERT_TRUE(remove_account_session(services, "a@x.com"));
        EXPECT_FALSE(fs::exists(copy("a_x_com")));
    }
}

// A folder or a link in the place of `account` is no session, and nothing of a good copy is lost.
TEST_F(SessionFiles, AFolderOrALinkIsNoSession)
{
    const char* kinds[] = {"a folder", "a link to a file", "a dangling link"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        fs::remove_all(client());
        fs::remove_all(environment.data / "accounts");
        write(copy("a_x_com") / "account", "good-token");
        write(copy("a_x_com") / "cookies", "good-cookies");
        write(scratch.path() / "elsewhere", "other-token");
        // Puts the row's kind of object where `account` is expected. "missing" is never created,
        // so the last kind is a link without a target.
        auto place_at = [&](const fs::path& place) {
            fs::create_directories(place.parent_path());
            if (std::string_view(kind) == "a folder")
                fs::create_directories(place);
            else if (std::string_view(kind) == "a link to a file")
                fs::create_symlink(scratch.path() / "elsewhere", place);
            else
                fs::create_symlink(scratch.path() / "missing", place);
        };
        place_at(client() / "account");
        EXPECT_FALSE(has_ipatool_session(services));
        // Having no session to save counts as success, and the earlier copy must come through
        // unchanged.
        EXPECT_TRUE(save_account_session(services, "a@x.com"));
        EXPECT_EQ(read(copy("a_x_com") / "account"), "good-token");
        EXPECT_EQ(read(copy("a_x_com") / "cookies"), "good-cookies");

        // The same in a copy: no saved session, and restoring it says so.
        place_at(copy("b_x_com") / "account");
        EXPECT_FALSE(has_account_session(services, "b@x.com"));
        // The folder is found through the lower-cased key, but the message repeats the e-mail as
        // it was typed.
        auto restored = restore_account_session(services, "B@x.com");
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error_text(), "Сессия для B@x.com не сохранена. Войдите в этот Apple ID снова.");
    }
}

TEST_F(SessionFiles, SaveNeedsTheClientsAccount)
{
    write(client() / "cookies", "lonely");
    // Cookies alone are no session: the call succeeds and does not even create the account's
    // folder.
    ASSERT_TRUE(save_account_session(services, "a@x.com"));
    EXPECT_FALSE(fs::exists(copy("a_x_com")));
}

TEST_F(SessionFiles, RestoreCopiesIntoTheClientsFolder)
{
    write(copy("a_x_com") / "account", R"({"email":"a@x.com"})");
    // The client's folder does not exist yet, so restoring has to create it, with private modes
    // for the folder and the file.
    ASSERT_TRUE(restore_account_session(services, "a@x.com"));
    EXPECT_EQ(read(client() / "account"), R"({"email":"a@x.com"})");
    EXPECT_EQ(mode(client()), 0700u);
    EXPECT_EQ(mode(client() / "account"), 0600u);
    // A copy without cookies leaves the client's cookies as they were.
    write(client() / "cookies", "client-cookies");
    ASSERT_TRUE(restore_account_session(services, "a@x.com"));
    EXPECT_EQ(read(client() / "cookies"), "client-cookies");

    write(copy("a_x_com") / "cookies", "copy-cookies");
    ASSERT_TRUE(restore_account_session(services, "a@x.com"));
    EXPECT_EQ(read(client() / "cookies"), "copy-cookies");
}

TEST_F(SessionFiles, ClearAndRestorePrevious)
{
    write(client() / "account", "{}");
    write(client() / "cookies", "c");
    write(client() / "cookies.lock", "");
    // With no previous account the client's folder is simply cleared, including the lock file.
    ASSERT_TRUE(restore_previous_session(services, std::nullopt));
    EXPECT_FALSE(fs::exists(client() / "account"));
    EXPECT_FALSE(fs::exists(client() / "cookies"));
    EXPECT_FALSE(fs::exists(client() / "cookies.lock"));

    write(client() / "account", "{}");
    // An account without a saved copy also ends in a cleared folder and a success, so the session
    // of the attempt in between does not stay behind.
    ASSERT_TRUE(restore_previous_session(services, std::string("nocopy@x.com")));
    EXPECT_FALSE(fs::exists(client() / "account"));

    write(copy("a_x_com") / "account", R"({"email":"a@x.com"})");
    ASSERT_TRUE(restore_previous_session(services, std::string("a@x.com")));
    EXPECT_EQ(read(client() / "account"), R"({"email":"a@x.com"})");
}

// A copy is saved only from a client's folder whose recorded owner is the account saved.
TEST_F(SessionFiles, SaveNeedsTheFoldersKnownOwner)
{
    // `record` runs inside the loop and not while the table is built, because every row first
    // wipes `accounts`, where the record is kept.
    struct Case {
        const char* name;
        std::function<Result<void>()> record;  // null: no record at all
        bool saved;
    };
    // Only a settled record naming the same account allows a copy. The last row names the right
    // e-mail but is still marked as changing, so the folder may not hold that account's session
    // yet.
    const Case cases[] = {
        {"no record", nullptr, false},
        {"the account's", [&] { return mark_client_folder_owner(services, "a@x.com"); }, true},
        {"another account's", [&] { return mark_client_folder_owner(services, "b@x.com"); }, false},
        {"nobody's", [&] { return mark_client_folder_owner(services, std::nullopt); }, false},
        {"a change under way", [&] { return mark_client_folder_changing(services); }, false},
        {"a sign-in of the account waiting for its code",
         [&] { return mark_client_folder_changing(services, std::string("a@x.com")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(environment.data / "accounts");
        write(client() / "account", "token-in-the-folder");
        if (c.record)
            ASSERT_TRUE(c.record());
        // The save reports success in every row, even when it declines to copy, so only the
        // presence of a copy shows the outcome.
        ASSERT_TRUE(save_account_session(services, "a@x.com"));
        EXPECT_EQ(has_account_session(services, "a@x.com"), c.saved);
    }
    write(environment.data / "accounts" / "ipatool-owner.json", "{damaged");
    EXPECT_FALSE(client_folder_belongs_to(services, "a@x.com")) << "a damaged record names nobody";
}

// Two e-mails with one folder key each get a copy of their own, recorded beside it; a folder
// of an earlier release (no e-mail recorded) is read as the key's and taken by the first save.
TEST_F(SessionFiles, TwoEmailsWithOneKeyNeverShareACopy)
{
    // Acts out a sign-in followed by a save. A failed ASSERT leaves only this lambda, not the test
    // around it.
    auto save_as = [&](const std::string& email, const std::string& token) {
        write(client() / "account", token);
        write(client() / "cookies", token + "-cookies");
        ASSERT_TRUE(mark_client_folder_owner(services, email));
        ASSERT_TRUE(save_account_session(services, email));
    };
    // With no `email` file beside it, the copy counts for any address with the key "a_b_x_com", so
    // both lookups below find it.
    write(copy("a_b_x_com") / "account", "older-release-token");
    EXPECT_TRUE(has_account_session(services, "a.b@x.com")) << "an earlier release's folder stays readable";
    EXPECT_TRUE(has_account_session(services, "a-b@x.com"));

    save_as("a.b@x.com", "token-of-a.b@x.com");
    // The first save claimed the plain folder by recording its e-mail there. This address has the
    // same key but another e-mail, so it gets the suffix "-2", and its e-mail is recorded in lower
    // case.
    save_as("A-B@x.com", "token-of-a-b@x.com");
    EXPECT_EQ(read(copy("a_b_x_com") / "email"), "a.b@x.com");
    EXPECT_EQ(read(copy("a_b_x_com") / "account"), "token-of-a.b@x.com");
    EXPECT_EQ(read(copy("a_b_x_com-2") / "email"), "a-b@x.com");
    EXPECT_EQ(read(copy("a_b_x_com-2") / "account"), "token-of-a-b@x.com");
    EXPECT_EQ(mode(copy("a_b_x_com-2") / "email"), 0600u);

    for (const char* email : {"a.b@x.com", "a-b@x.com"}) {
        SCOPED_TRACE(email);
        // Cleared each time, so the token read afterwards cannot be left over from the previous
        // e-mail.
        clear_ipatool_session(services);
        ASSERT_TRUE(restore_account_session(services, email));
        EXPECT_EQ(read(client() / "account"), std::string("token-of-") + email);
    }
    EXPECT_FALSE(has_account_session(services, "a_b@x.com")) << "a third e-mail of the key has no copy";
    auto third = restore_account_session(services, "a_b@x.com");
    ASSERT_FALSE(third) << "a copy recorded for another e-mail is never restored";

    // Removing the first leaves the second's, and a new third e-mail takes the free name.
    ASSERT_TRUE(remove_account_session(services, "a.b@x.com"));
    EXPECT_FALSE(fs::exists(copy("a_b_x_com")));
    EXPECT_TRUE(has_account_session(services, "a-b@x.com"));
    // The plain folder is free again and is taken before a new suffix is tried, while the "-2"
    // copy keeps its owner.
    save_as("a_b@x.com", "token-of-a_b@x.com");
    EXPECT_EQ(read(copy("a_b_x_com") / "email"), "a_b@x.com");
    EXPECT_EQ(read(copy("a_b_x_com-2") / "account"), "token-of-a-b@x.com");
}

TEST_F(SessionFiles, RemoveCopy)
{
    // Removing a copy that does not exist is a success, so callers need not check first.
    EXPECT_TRUE(remove_account_session(services, "none@x.com"));
    write(copy("a_x_com") / "account", "{}");
    write(copy("a_x_com") / "cookies", "c");
    write(copy("b_x_com") / "account", "{}");
    ASSERT_TRUE(remove_account_session(services, "A@x.com"));
    EXPECT_FALSE(fs::exists(copy("a_x_com")));
    EXPECT_TRUE(fs::exists(copy("b_x_com") / "account"));
}

TEST_F(SessionFiles, DataFolderFailureIsTheAnswer)
{
    // The environment's message has to reach the caller unchanged from both the folder lookup and
    // the save; the yes-or-no query can only say false.
    environment.data_failure = "no data folder";
    auto folder = account_session_dir(services, "a@x.com");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error_text(), "no data folder");
    EXPECT_FALSE(has_account_session(services, "a@x.com"));
    // Gives the save something to copy, since without an `account` file it would have had a reason
    // to succeed without doing anything.
    write(client() / "account", "{}");
    auto saved = save_account_session(services, "a@x.com");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_text(), "no data folder");
}

}  // namespace
}  // namespace dravin
