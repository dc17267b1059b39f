/*
 * Checks that a credential store which is slow or failing holds up the calls that need it and no
 * others. The first test sends passphrase calls through the store lane of a running Runtime while
 * a gate keeps the store shut, and expects work on the blocking pool to finish meanwhile. The
 * other tests put the protection key into the store and check which settings calls get by without
 * asking it. The gate has to open before the runtime stops, as a thread may still be waiting in
 * it.
 */
#include "shell/cache_index.h"
#include "shell/keychain_passphrase.h"
#include "shell/settings_file.h"
#include "shell/store_calls.h"

#include "persisted_state_fixture.h"
#include "runtime/runtime.h"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <vector>

namespace dravin {
namespace {

using namespace std::chrono_literals;

// A store whose every call waits until the test opens it, as a keyring whose bus does not
// answer; it counts how many threads wait in it at once.
class GatedStore final : public CredentialStore {
public:
    explicit GatedStore(MemoryCredentialStore& inner) : inner_(inner) {}
    Entry get(std::string_view user) override
    {
        // The constructor blocks until the gate opens, and the destructor runs after the inner
        // call has returned, so the count covers the whole call.
        Waiting waiting(*this);
        return inner_.get(user);
    }
    Result<void> set(std::string_view user, std::string_view secret) override
    {
        Waiting waiting(*this);
        return inner_.set(user, secret);
    }
    Result<void> remove(std::string_view user) override
    {
        Waiting waiting(*this);
        return inner_.remove(user);
    }
    void open()
    {
        {
            // The flag changes under the lock, so a thread that has just seen it false cannot miss
            // the wake-up. Once open, the gate stays open.
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait_for_a_caller()
    {
        std::unique_lock guard(lock_);
        // Callers arriving and the gate opening share one condition variable, which is why both
        // sides use notify_all and test their own condition.
        changed_.wait(guard, [&] { return waiting_ > 0; });
    }
    int most_at_once()
    {
        std::lock_guard guard(lock_);
        return most_;
    }

private:
    struct Waiting {
        explicit Waiting(GatedStore& store) : store_(store)
        {
            std::unique_lock guard(store_.lock_);
            // Keeps the peak, not the current count: two callers at once raise it to 2, and it
            // stays there after both have left.
            store_.most_ = std::max(store_.most_, ++store_.waiting_);
            store_.changed_.notify_all();
            // Waiting releases the lock, so further callers can come in and be counted while this
            // one is held.
            store_.changed_.wait(guard, [&] { return store_.open_; });
        }
        ~Waiting()
        {
            std::lock_guard guard(store_.lock_);
            --store_.waiting_;
        }
        GatedStore& store_;
    };

    // Not owned. Tests also read this inner store directly, past the gate.
    MemoryCredentialStore& inner_;
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int most_ = 0;
    bool open_ = false;
};

// Data protection whose key is kept in the credential store, as the desktop's is.
class KeyInStoreProtection final : public DataProtection {
public:
    explicit KeyInStoreProtection(CredentialStore& store) : store_(store) {}
    Result<std::string> protect(std::string_view plain) override
    {
        // Only a failed lookup stops the sealing; a store that simply has no such entry is good
        // enough.
        if (auto entry = store_.get("key"); entry.lookup == CredentialStore::Lookup::Failed)
            return fail(entry.error);
        return "sealed:" + std::string(plain);
    }
    std::optional<std::string> unprotect(std::string_view stored) override
    {
        // The store is asked before the prefix is looked at, so each call to unprotect shows up
        // there, even for text that was not sealed.
        if (store_.get("key").lookup == CredentialStore::Lookup::Failed || !stored.starts_with("sealed:"))
            return std::nullopt;
        // Drops the seven characters of "sealed:".
        return std::string(stored.substr(7));
    }

private:
    CredentialStore& store_;
};

class StoreLaneConcurrency : public PersistedStateTest {
protected:
    StoreLaneConcurrency()
    {
        services.credentials = &gated;
        services.runtime = &runtime;
        // The mode is named and no passphrase is set, so reading this file calls for neither a
        // migration nor a key.
        write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true,
            "ipatool_keychain_mode": "random", "ipatool_keychain_passphrase": null})");
    }
    ~StoreLaneConcurrency() override
    {
        // A failed assertion can leave the gate shut, and a runtime stopped first could then wait
        // for a thread that does not return.
        gated.open();
        runtime.stop();
    }

    // Declared before the runtime, so it is destroyed after it and outlives the threads that use
    // it.
    GatedStore gated{credentials};
    Runtime runtime{1, 4};
};

TEST_F(StoreLaneConcurrency, WaitingPassphraseCallsHoldOneThreadAndAgreeOnOneKey)
{
    constexpr int callers = 8;
    // Sized once and not grown, because the coroutines hold references to its elements.
    std::vector<std::promise<Result<std::string>>> keys(callers);
    std::vector<std::future<Result<std::string>>> answers;
    for (auto& key : keys) {
        answers.push_back(key.get_future());
        asio::co_spawn(
            runtime.executor(),
            [this, &key]() -> asio::awaitable<void> {
                key.set_value(co_await on_store_lane(services, [this] { return get_ipatool_random_passphrase(services); }));
            },
            asio::detached);
    }
    // From here on a thread is known to be stuck in the store, which gives the following checks
    // their meaning.
    gated.wait_for_a_caller();

    // Work of the blocking pool, and readers of the settings that need no key, answer meanwhile.
    (void)remember_account(services, "anna@example.com");
    std::promise<std::string> other_work;
    asio::co_spawn(
        runtime.executor(),
        [this, &other_work]() -> asio::awaitable<void> {
            auto history = [this] { return list_action_history(services).size(); };
            std::size_t entries = co_await run_blocking(runtime.blocking_pool(), history);
            // A change of the active account mirrors it into the store without waiting for it.
            auto activate = [this] { return set_active_account(services, "anna@example.com"); };
            auto activated = co_await run_blocking(runtime.blocking_pool(), activate);
            auto settings = co_await run_blocking(runtime.blocking_pool(), [this] { return load_settings_without_key(services); });
            other_work.set_value(std::to_string(entries) + "|" + (activated ? "active" : activated.error_text()) + "|" +
                                 (settings ? settings->ipatool_keychain_mode : settings.error_text()));
        },
        asio::detached);
    auto answered = other_work.get_future();
    // The time limit turns a blocked pool into a failed test instead of a hang.
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready) << "other work waited behind the store";
    // The parts are the number of history entries, the result of the activation and the mode that
    // was read.
    EXPECT_EQ(answered.get(), "0|active|random");
    // No passphrase call has answered yet, so the other work did finish while the store was shut.
    for (auto& answer : answers)
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

    gated.open();
    std::set<std::string> distinct;
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        auto value = answer.get();
        ASSERT_TRUE(value) << value.error_text();
        distinct.insert(*value);
    }
    EXPECT_EQ(distinct.size(), 1u) << "two first uses agree on one key";
    EXPECT_EQ(gated.most_at_once(), 1) << "one thread waits on the store";
    // Stopping comes before the store is read, so that the queued mirror write is done by then.
    // The destructor calls stop again, so it has to bear a second call.
    runtime.stop();
    EXPECT_EQ(credentials.secret(auth_email_user), "anna@example.com") << "the mirror was written in its turn";
    EXPECT_EQ(credentials.secret(random_key_user), *distinct.begin());
}

class SettingsWithoutKey : public PersistedStateTest {
protected:
    // The protection uses the same store whose reads the tests count, so asking for its key would
    // be noticed.
    SettingsWithoutKey() { services.data_protection = &key_in_store; }
    KeyInStoreProtection key_in_store{credentials};
};

TEST_F(SettingsWithoutKey, ReadersAndOneMemberChangesNeverAskTheStore)
{
    write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true,
        "ipatool_keychain_mode": "custom", "ipatool_keychain_passphrase": "sealed:тайна"})");
    // With both directions failing, a call that did turn to the store could not pass unnoticed.
    credentials.fail_reads("Ошибка хранилища паролей: Timeout was reached");
    credentials.fail_writes("Ошибка хранилища паролей: Timeout was reached");

    auto settings = load_settings_without_key(services);
    ASSERT_TRUE(settings) << settings.error_text();
    EXPECT_EQ(settings->ipatool_keychain_mode, "custom");
    EXPECT_FALSE(settings->ipatool_keychain_passphrase) << "the sealed text is never handed out";
    EXPECT_EQ(load_selected_device_udid(services), std::nullopt);
    // The result has two layers: the outer one tells whether the file could be read, and an empty
    // inner one means that the store would be needed.
    auto unless = load_settings_unless_store_needed(services);
    ASSERT_TRUE(unless) << unless.error_text();
    EXPECT_FALSE(*unless) << "the custom passphrase is opened through the store";

    // The sealed passphrase is carried over as stored text, since opening and sealing it again
    // would need the key.
    auto changed = change_settings(services, [](AppSettings& s) { s.selected_device_udid = "00008110-X"; });
    ASSERT_TRUE(changed) << changed.error_text();
    EXPECT_EQ(credentials.reads(), 0);
    EXPECT_EQ(load_selected_device_udid(services), "00008110-X");
    EXPECT_NE(read_text(settings_file()).find(R"("sealed:тайна")"), std::string::npos) << "the passphrase is kept as stored";

    // The full load needs the key, and says why it has none.
    credentials.heal();
    auto opened = load_settings(services);
    ASSERT_TRUE(opened) << opened.error_text();
    EXPECT_EQ(opened->ipatool_keychain_passphrase, "тайна");
}

TEST_F(SettingsWithoutKey, TheLegacyMigrationWaitsForAReaderThatMayAskTheStore)
{
    services.legacy_passphrase = "old-release-key";
    write_text(settings_file(), R"({"downloads_dir": "/d", "theme": "dark", "auto_update": true})");

    auto settings = load_settings_without_key(services);
    ASSERT_TRUE(settings) << settings.error_text();
    EXPECT_EQ(settings->ipatool_keychain_mode, "random");
    // The mode is reported as "random" before the legacy key has been adopted.
    EXPECT_EQ(credentials.secret(random_key_user), std::nullopt);
    EXPECT_FALSE(load_settings_unless_store_needed(services).value()) << "the migration asks the store";

    // A rewrite names the mode, so the migration runs before it.
    ASSERT_TRUE(change_settings(services, [](AppSettings& s) { s.selected_device_udid = "u1"; }));
    // After the rewrite the file names its mode and no longer qualifies for the migration, so a
    // key not adopted by then would stay behind.
    EXPECT_EQ(credentials.secret(random_key_user), "old-release-key");

    // From then on the usual read of mode "random" needs no store.
    const int reads = credentials.reads();
    auto plain = load_settings_unless_store_needed(services);
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ((*plain)->selected_device_udid, "u1");
    EXPECT_EQ(credentials.reads(), reads);
}

}  // namespace
}  // namespace dravin
