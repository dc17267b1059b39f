// The libsecret store against a real gnome-keyring in a private D-Bus session. The tests of
// SecretServiceStoreInSessionChild run only inside that session, started by this binary itself.

#include "platform/linux/core/secret_service_store.h"

#include "fakes/keyring_session.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <malloc.h>

namespace dravin {
namespace {

using Lookup = CredentialStore::Lookup;

// Only the presence of the variable counts, not its value. AgainstGnomeKeyring sets it in the
// command it runs, so an ordinary run of the binary skips the session tests.
bool in_session() { return std::getenv("DRAVIN_IN_KEYRING_SESSION") != nullptr; }

std::string self_with_filter(std::string_view filter)
{
    // The link is read here, in the test process, because inside the started shell /proc/self
    // would name another program. The path is quoted for the shell, while the filter goes in as
    // plain shell text.
    return shell_quote(std::filesystem::read_symlink("/proc/self/exe").string()) + " --gtest_brief=1 --gtest_filter=" +
           std::string(filter);
}

// googletest runs the tests of a suite in the order they are defined, and the session's tests
// share one keyring. This one expects no passphrase at its start, so it must stay ahead of
// LookupsFreeWhatTheyAllocate, which stores one under the same name.
TEST(SecretServiceStoreInSessionChild, EntriesAreKeptPerServiceAndUser)
{
    if (!in_session())
        GTEST_SKIP() << "runs inside the keyring session of SecretServiceStore.AgainstGnomeKeyring";
    SecretServiceStore store;
    SecretServiceStore other_service("Other");
    EXPECT_EQ(store.get("ipatool_keychain_passphrase").lookup, Lookup::NotFound);

    ASSERT_TRUE(store.set("ipatool_keychain_passphrase", "first"));
    ASSERT_TRUE(store.set("apple_auth_email", "user@mail.com"));
    // The second write to this name uses text outside ASCII, so the read below checks both
    // replacement and the passage of UTF-8 bytes.
    ASSERT_TRUE(store.set("ipatool_keychain_passphrase", "ключ «второй»"));
    auto entry = store.get("ipatool_keychain_passphrase");
    EXPECT_EQ(entry.lookup, Lookup::Found);
    EXPECT_EQ(entry.value, "ключ «второй»") << "a write replaces the value";
    EXPECT_EQ(store.get("apple_auth_email").value, "user@mail.com");
    // The same user name under another service must not match, or two programs using the store
    // would read each other's entries.
    EXPECT_EQ(other_service.get("apple_auth_email").lookup, Lookup::NotFound);

    ASSERT_TRUE(store.remove("apple_auth_email"));
    EXPECT_EQ(store.get("apple_auth_email").lookup, Lookup::NotFound);
    EXPECT_TRUE(store.remove("apple_auth_email")) << "removing nothing succeeds";
    // Removing one user's entry must leave the other entry of the same service in place.
    EXPECT_EQ(store.get("ipatool_keychain_passphrase").lookup, Lookup::Found);
}

TEST(SecretServiceStoreInSessionChild, ValueSurvivesANewStoreObject)
{
    if (!in_session())
        GTEST_SKIP() << "runs inside the keyring session of SecretServiceStore.AgainstGnomeKeyring";
    // Each temporary store is destroyed at the end of its statement, so the value read next can
    // come only from the keyring and not from the object that wrote it.
    ASSERT_TRUE(SecretServiceStore().set("apple_auth_email", "kept@mail.com"));
    EXPECT_EQ(SecretServiceStore().get("apple_auth_email").value, "kept@mail.com");
}

// libsecret's blocking lookup left about 1.3 KB behind per call; the program reads the random
// key before every App Store client run, so a long session grew without bound.
TEST(SecretServiceStoreInSessionChild, LookupsFreeWhatTheyAllocate)
{
    if (!in_session())
        GTEST_SKIP() << "runs inside the keyring session of SecretServiceStore.AgainstGnomeKeyring";
    constexpr int lookups = 2000;
    SecretServiceStore store;
    ASSERT_TRUE(store.set("ipatool_keychain_passphrase", "key-in-use"));
    // Each round makes two lookups, one that finds its entry and one that does not, since both
    // paths allocate. An ASSERT inside the lambda leaves only the lambda, not the test.
    auto lookup_all = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(store.get("ipatool_keychain_passphrase").value, "key-in-use");
            ASSERT_EQ(store.get("never-stored").lookup, Lookup::NotFound);
        }
    };
    lookup_all(200);  // the connection, the session and the caches settle first
    std::size_t before = mallinfo2().uordblks;
    lookup_all(lookups);
    std::size_t after = mallinfo2().uordblks;
    // The sizes are unsigned, so a heap that shrank would wrap to a huge number without the
    // comparison. With 2000 rounds the divisor is 4000: growth of 128,000 bytes gives 32.0 and
    // fails, and a loss of 1.3 KB per call would be far above the limit.
    double per_lookup = after > before ? double(after - before) / (2 * lookups) : 0.0;
    EXPECT_LT(per_lookup, 32.0) << "heap bytes kept per lookup";
}

// libsecret answers "nothing" for an item of a locked collection whose unlock prompt cannot be
// shown (no display here); a key made on that answer would replace the one in use.
TEST(SecretServiceStoreLockedKeyringChild, ALockedEntryIsAFailureNotAMissingOne)
{
    if (!std::getenv("DRAVIN_IN_LOCKED_KEYRING_SESSION"))
        GTEST_SKIP() << "runs inside the keyring session of SecretServiceStore.LockedKeyringIsNotEmpty";
    SecretServiceStore store;
    // The entry has to be written while the collection is still open; the lock comes afterwards.
    ASSERT_TRUE(store.set("ipatool_keychain_passphrase", "key-in-use"));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    // The call returns how many collections it locked. Zero would leave the entry readable, and
    // the checks below would then prove nothing.
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0)
        << (error ? error->message : "");
    // The list and a reference to each collection in it belong to the caller, so both are released
    // here.
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    auto entry = store.get("ipatool_keychain_passphrase");
    EXPECT_EQ(entry.lookup, Lookup::Failed);
    EXPECT_EQ(entry.error, locked_store_text);
    // Even with the collection locked, a missing entry is told apart from one that cannot be read,
    // so a first key can still be made.
    EXPECT_EQ(store.get("apple_auth_email").lookup, Lookup::NotFound) << "an entry that was never stored";
}

TEST(SecretServiceStoreNoBusChild, EveryOperationFailsWithTheStoresText)
{
    if (!std::getenv("DRAVIN_NO_SESSION_BUS"))
        GTEST_SKIP() << "runs from SecretServiceStore.UnreachableServiceFails";
    SecretServiceStore store;
    auto entry = store.get("ipatool_keychain_passphrase");
    EXPECT_EQ(entry.lookup, Lookup::Failed);
    EXPECT_TRUE(entry.error.starts_with("Ошибка хранилища паролей: ")) << entry.error;
    auto written = store.set("ipatool_keychain_passphrase", "secret-value");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error_text().starts_with("Ошибка хранилища паролей: "));
    // The error text may reach a log or the screen, so it must not carry the value being stored.
    EXPECT_EQ(written.error_text().find("secret-value"), std::string::npos);
    // Removing a missing entry succeeds when the service answers, so this failure shows that an
    // unreachable service is not taken for an empty one.
    EXPECT_FALSE(store.remove("ipatool_keychain_passphrase"));
}

TEST(SecretServiceStore, AgainstGnomeKeyring)
{
    ScratchFolder scratch;
    // The variable and the filter go together: without the variable the selected tests would skip
    // and the status would still be 0. A failed check in the child makes its exit status nonzero,
    // which is how it reaches this test.
    int status = run_in_keyring_session(scratch.path(), "DRAVIN_IN_KEYRING_SESSION=1 exec " +
                                                            self_with_filter("SecretServiceStoreInSessionChild.*"));
    EXPECT_EQ(status, 0);
}

TEST(SecretServiceStore, LockedKeyringIsNotEmpty)
{
    ScratchFolder scratch;
    // This runs in a session apart from the one above, because locking its collections would
    // disturb the tests that expect to read their entries.
    int status = run_in_keyring_session(scratch.path(), "DRAVIN_IN_LOCKED_KEYRING_SESSION=1 DISPLAY= WAYLAND_DISPLAY= exec " +
                                                            self_with_filter("SecretServiceStoreLockedKeyringChild.*"));
    EXPECT_EQ(status, 0);
}

TEST(SecretServiceStore, UnreachableServiceFails)
{
    ScratchFolder scratch;
    // The bus address names a socket path in a new scratch folder where nothing listens, so
    // connecting fails whether or not the machine has a session bus.
    std::string command = "env DRAVIN_NO_SESSION_BUS=1 DISPLAY= DBUS_SESSION_BUS_ADDRESS=" +
                          shell_quote("unix:path=" + (scratch.path() / "no-bus").string()) + " " +
                          self_with_filter("SecretServiceStoreNoBusChild.*");
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace dravin
