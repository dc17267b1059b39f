/*
 * Checks which key the ipatool functions hand out for a given settings file and credential store.
 * In random mode, which also applies when there is no settings file, the key comes from the
 * store's random_key_user entry and is made on first use; in custom mode it is the passphrase from
 * the settings. The tests set the stage through the fixture's files and its in-memory store, then
 * count the store's writes to show when a key was made, kept or left alone. Failures from either
 * source must come back as the answer and not lead to a new key.
 */
#include "shell/keychain_passphrase.h"

#include "persisted_state_fixture.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace dravin {
namespace {

// The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the variant
// bits of a random UUID. Only lower-case hex passes, and regex_match covers the whole string, so
// no anchors are needed.
const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class KeychainPassphraseTest : public PersistedStateTest {
protected:
    // The passphrase goes between JSON quotes as it is, so a caller has to escape it for JSON
    // already. Without one the field is written as null, not left out.
    void save_mode(const char* mode, std::optional<std::string> passphrase = std::nullopt)
    {
        // Written directly, so that the random key is not made on the way.
        std::string value = passphrase ? "\"" + *passphrase + "\"" : "null";
        write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true,
            "ipatool_keychain_mode": ")" + std::string(mode) +
                                        R"(", "ipatool_keychain_passphrase": )" + value + "}");
    }
};

TEST_F(KeychainPassphraseTest, RandomKeyIsMadeOnceAndRenewedOnRequest)
{
    auto first = get_ipatool_random_passphrase(services);
    ASSERT_TRUE(first) << first.error_text();
    EXPECT_TRUE(std::regex_match(*first, uuid_v4)) << *first;
    EXPECT_EQ(credentials.secret(random_key_user), *first);
    auto again = get_ipatool_random_passphrase(services);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // Two calls but one write: the second call read the stored key back.
    EXPECT_EQ(credentials.writes(), 1);

    auto renewed = regenerate_ipatool_random_passphrase(services);
    ASSERT_TRUE(renewed);
    EXPECT_TRUE(std::regex_match(*renewed, uuid_v4));
    EXPECT_NE(*renewed, *first);
    EXPECT_EQ(*get_ipatool_random_passphrase(services), *renewed);
    EXPECT_EQ(*resolve_ipatool_key(services), *renewed);
    // Making and renewing the key touches the credential store only; the random mode was taken as
    // the default and not saved.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(KeychainPassphraseTest, StoredKeyTable)
{
    // The optional fields set up the store before the call: an absent stored value means no entry,
    // and an absent failure means that the operation works.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> read_failure;
        std::optional<std::string> write_failure;
        std::string want;  // "<new>" for a freshly made key
        bool written;
    };
    const Case cases[] = {
        {"stored key returned trimmed, not rewritten", std::string("  stored-key \n"), {}, {}, "stored-key", false},
        {"blank key replaced", std::string(" \t"), {}, {}, "<new>", true},
        {"no key made", {}, {}, {}, "<new>", true},
        // Only a definite "not found" may make a key: another failure could hide a key in use.
        {"read failure answered", std::string("stored-key"), std::string("Ошибка хранилища паролей: locked"), {},
         "Ошибка хранилища паролей: locked", false},
        {"write failure answered", {}, {}, std::string("Ошибка хранилища паролей: denied"),
         "Ошибка хранилища паролей: denied", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case starts the write count at zero and drops the failures set by
        // the case before. Putting a key in with put() is not counted by writes(), so the count
        // shows only what the tested code wrote.
        MemoryCredentialStore store;
        services.credentials = &store;
        if (c.stored)
            store.put(random_key_user, *c.stored);
        if (c.read_failure)
            store.fail_reads(*c.read_failure);
        if (c.write_failure)
            store.fail_writes(*c.write_failure);
        auto key = get_or_create_random_key(services);
        if (c.read_failure || c.write_failure) {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error_text(), c.want);
        } else {
            ASSERT_TRUE(key);
            if (c.want == "<new>")
                EXPECT_TRUE(std::regex_match(*key, uuid_v4));
            else
                EXPECT_EQ(*key, c.want);
        }
        EXPECT_EQ(store.writes(), c.written ? 1 : 0);
        // The store ends with this iteration, so services goes back to the fixture's own before
        // the pointer would dangle.
        services.credentials = &credentials;
    }
}

TEST_F(KeychainPassphraseTest, CustomModeTable)
{
    const std::string blank_text = "В настройках выбран «Свой ключ», но поле пустое. Укажите ключ или смените режим.";
    struct Case {
        const char* name;
        std::optional<std::string> passphrase;
        std::string want;
        bool ok;
    };
    // The doubled backslash leaves a backslash and a t in the string, which JSON reads as a tab.
    // The loaded passphrase thus has two leading spaces and a trailing tab, and "my key" remains
    // after trimming, its inner space kept.
    const Case cases[] = {
        {"trimmed for the client", std::string("  my key\\t"), "my key", true},
        {"only spaces", std::string("   "), blank_text, false},
        {"absent", std::nullopt, blank_text, false},
    };
    // A random key is present throughout, so a blank custom passphrase that fell back to it would
    // be noticed.
    credentials.put(random_key_user, "random-key");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_mode("custom", c.passphrase);
        auto key = resolve_ipatool_key(services);
        ASSERT_EQ(key.ok(), c.ok);
        EXPECT_EQ(key.ok() ? *key : key.error_text(), c.want);
    }

    auto shown = get_ipatool_random_passphrase(services);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error_text(), "Случайный ключ доступен только в режиме «Рандом»");
    auto renewed = regenerate_ipatool_random_passphrase(services);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error_text(), "Новый случайный ключ можно создать только в режиме «Рандом»");
    EXPECT_EQ(credentials.secret(random_key_user), "random-key");
    EXPECT_EQ(credentials.writes(), 0);
}

TEST_F(KeychainPassphraseTest, OldCustomFileWithoutPassphraseRefusesEveryRun)
{
    // This file has the boolean custom_ipatool_keychain and no mode or passphrase keys. It still
    // counts as custom mode, so the answer is the blank-field error and not a random key.
    write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true, "custom_ipatool_keychain": true})");
    auto key = resolve_ipatool_key(services);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error_text(), "В настройках выбран «Свой ключ», но поле пустое. Укажите ключ или смените режим.");
}

TEST_F(KeychainPassphraseTest, SettingsFailureIsTheAnswer)
{
    // A lone brace is broken JSON, so the mode cannot be known.
    write_text(settings_file(), "{");
    for (auto* command : {&get_ipatool_random_passphrase, &regenerate_ipatool_random_passphrase, &resolve_ipatool_key}) {
        auto answer = (*command)(services);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error_text().starts_with("Повреждён файл настроек: ")) << answer.error_text();
    }
    // No access of either kind: the settings are read first, and their failure ends the call
    // before the store is asked.
    EXPECT_EQ(credentials.reads() + credentials.writes(), 0);
}

TEST_F(KeychainPassphraseTest, LegacyPassphraseIsAdoptedOnlyIntoAnEmptyEntry)
{
    services.legacy_passphrase = "abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(adopt_legacy_passphrase(services));
    EXPECT_EQ(credentials.secret(random_key_user), "abcdefghijklmnopqrstuvwxyz");
    credentials.put(random_key_user, "newer");
    // The entry now holds "newer", so adoption succeeds without writing, and the count stays at
    // the one write made for the empty entry.
    ASSERT_TRUE(adopt_legacy_passphrase(services));
    EXPECT_EQ(credentials.secret(random_key_user), "newer");
    EXPECT_EQ(credentials.writes(), 1);
}

TEST_F(KeychainPassphraseTest, ConcurrentFirstUsesAgreeOnOneKey)
{
    // Sized before the threads start, so each thread writes to its own element and the references
    // stay valid.
    std::vector<std::string> keys(8);
    {
        // The inner scope joins the jthreads when it closes, so all eight keys are in place before
        // they are compared. One distinct key and one write mean that the check for a key and its
        // creation act as a single step.
        std::vector<std::jthread> threads;
        for (auto& key : keys)
            threads.emplace_back([&] { key = get_or_create_random_key(services).value(); });
    }
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    EXPECT_EQ(credentials.writes(), 1);
}

}  // namespace
}  // namespace dravin
