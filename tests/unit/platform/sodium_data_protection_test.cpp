/*
 * Checks that text protected with a key from a credential store can be read back, and that
 * failures do not cost the user that key. An in-memory store stands behind SodiumDataProtection,
 * counts reads and writes and can be told to fail. The first protect makes the key and saves it,
 * and later calls fetch the same one. unprotect opens marked values, passes unmarked ones through
 * and answers nothing when a value cannot be opened. The protection works on the caller's store,
 * so the store is declared first and outlives it.
 */
#include "platform/linux/core/sodium_data_protection.h"

#include "fakes/memory_credential_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace dravin {
namespace {

TEST(SodiumDataProtection, ProtectedValueOpensOnlyWithItsKey)
{
    MemoryCredentialStore store;
    SodiumDataProtection protection(store);
    auto stored = protection.protect("мой ключ 1");
    ASSERT_TRUE(stored) << stored.error_text();
    EXPECT_TRUE(stored->starts_with(protected_value_marker));
    EXPECT_EQ(stored->find("мой"), std::string::npos);
    EXPECT_EQ(protection.unprotect(*stored), "мой ключ 1");
    EXPECT_EQ(store.writes(), 1) << "the key is made on first use";

    auto again = protection.protect("мой ключ 1");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *stored) << "every value has its own nonce";
    // The second value reuses the saved key, so the write count stays at 1 although the two
    // results differ.
    EXPECT_EQ(store.writes(), 1);
    EXPECT_EQ(protection.unprotect(""), "") << "an empty plain value";
    EXPECT_EQ(protection.unprotect(*protection.protect("")), "");
}

TEST(SodiumDataProtection, PlainValueOfAnEarlierReleaseReadsAsItIs)
{
    MemoryCredentialStore store;
    SodiumDataProtection protection(store);
    EXPECT_EQ(protection.unprotect("plain passphrase"), "plain passphrase");
    // A value without the marker is returned before the key is looked up, so it can be read even
    // when the store is locked.
    EXPECT_EQ(store.reads(), 0);
}

TEST(SodiumDataProtection, ValuesThatDoNotOpenReadAsNoneTable)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& stored)> damage;
        // The empty default lets a case leave the store as it is; calling an empty std::function
        // would throw, hence the test before the call below.
        std::function<void(MemoryCredentialStore&)> arrange = {};
    };
    const std::string marker(protected_value_marker);
    // The first case swaps the third character from the end for 'A', or for 'B' if it was 'A', so
    // it surely changes and stays within base64. Cutting 8 characters removes two whole base64
    // groups of four.
    const Case cases[] = {
        {"a changed byte", [](const std::string& s) { return s.substr(0, s.size() - 3) + (s[s.size() - 3] == 'A' ? "B" : "A") + s.substr(s.size() - 2); }},
        {"cut short", [](const std::string& s) { return s.substr(0, s.size() - 8); }},
        {"the marker alone", [&](const std::string&) { return marker; }},
        {"not base64", [&](const std::string&) { return marker + "***"; }},
        {"the key is gone", [](const std::string& s) { return s; },
         [](MemoryCredentialStore& store) { (void)store.remove(protection_key_user); }},
        {"another user's key", [](const std::string& s) { return s; },
         [](MemoryCredentialStore& store) {
             MemoryCredentialStore other;
             (void)SodiumDataProtection(other).protect("x");
             // The other key is well formed, so the value is refused because it does not fit and
             // not because the key is malformed.
             store.put(protection_key_user, *other.secret(protection_key_user));
         }},
        {"the store cannot be read", [](const std::string& s) { return s; },
         [](MemoryCredentialStore& store) { store.fail_reads("Ошибка хранилища паролей: locked"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCredentialStore store;
        SodiumDataProtection protection(store);
        std::string stored = *protection.protect("secret");
        // The store is changed after the value was made, and the same protection object then reads
        // it. Nothing may come back once the key is gone, so the object must not rely on a key it
        // remembers.
        if (c.arrange)
            c.arrange(store);
        EXPECT_EQ(protection.unprotect(c.damage(stored)), std::nullopt);
    }
}

TEST(SodiumDataProtection, KeyIsMadeOnlyWhenTheStoreHasNone)
{
    MemoryCredentialStore failing;
    failing.fail_reads("Ошибка хранилища паролей: locked");
    auto refused = SodiumDataProtection(failing).protect("secret");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "Ошибка хранилища паролей: locked");
    // An unreadable store may still hold a key, and writing a new one over it would make the
    // values protected before unreadable.
    EXPECT_EQ(failing.writes(), 0);

    MemoryCredentialStore read_only;
    read_only.fail_writes("Ошибка хранилища паролей: denied");
    // If the new key cannot be saved, protect must fail, since a value encrypted with a lost key
    // could not be opened again.
    refused = SodiumDataProtection(read_only).protect("secret");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "Ошибка хранилища паролей: denied");

    MemoryCredentialStore damaged;
    damaged.put(protection_key_user, "not a key");
    refused = SodiumDataProtection(damaged).protect("secret");
    ASSERT_FALSE(refused);
    EXPECT_EQ(damaged.secret(protection_key_user), "not a key") << "a damaged key is not replaced";
}

TEST(SodiumDataProtection, FirstUsesAtOnceShareOneKey)
{
    MemoryCredentialStore store;
    SodiumDataProtection protection(store);
    // The vector has its full size before the threads start and each thread writes its own
    // element, so the results need no lock.
    std::vector<std::string> stored(8);
    {
        // The inner block ends the life of the jthreads, which join on destruction, so the count
        // and the values are read after all eight have finished.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < stored.size(); ++i)
            threads.emplace_back([&, i] { stored[i] = protection.protect("value " + std::to_string(i)).value(); });
    }
    EXPECT_EQ(store.writes(), 1);
    // Each value must open with the one saved key; a thread that had used a key of its own would
    // fail here.
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(protection.unprotect(stored[i]), "value " + std::to_string(i));
}

}  // namespace
}  // namespace dravin
