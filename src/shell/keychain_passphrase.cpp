/*
 * Decides which passphrase the App Store client's keychain gets: the settings give the mode, then
 * either the user's own key is trimmed and handed over, or the random key is read from the
 * credential store and made there if missing. The functions that write the random key hold one
 * mutex while they use the store. Loading the settings can itself run the legacy migration, which
 * takes that same non-recursive mutex, so settings are loaded before the lock and never under it.
 */
#include "shell/keychain_passphrase.h"

#include "common/unicode_text.h"
#include "common/uuid_text.h"
#include "platform/credential_store.h"
#include "shell/services.h"
#include "shell/settings_file.h"
#include "shell/store_calls.h"

#include <mutex>

#ifndef DRAVIN_LEGACY_PASSPHRASE
#define DRAVIN_LEGACY_PASSPHRASE ""
#endif

namespace dravin {
namespace {

constexpr const char* custom_key_blank_text =
    "В настройках выбран «Свой ключ», но поле пустое. Укажите ключ или смените режим.";
constexpr const char* random_only_text = "Случайный ключ доступен только в режиме «Рандом»";
constexpr const char* regenerate_random_only_text = "Новый случайный ключ можно создать только в режиме «Рандом»";

// Two operations that find no key at the same moment must agree on one key, and a
// migration must never overwrite a key that a first run has just handed out.
std::mutex random_key_writers;

// A pointer in services wins even when its text is empty, which turns the migration off; only null
// falls back to the build setting.
std::string_view legacy_passphrase(const Services& services)
{
    return services.legacy_passphrase ? std::string_view(services.legacy_passphrase) : built_in_legacy_passphrase();
}

}  // namespace

std::string_view built_in_legacy_passphrase() { return DRAVIN_LEGACY_PASSPHRASE; }

bool carries_legacy_passphrase(const Services& services) { return !legacy_passphrase(services).empty(); }

Result<std::string> get_or_create_random_key(const Services& services)
{
    std::lock_guard lock(random_key_writers);
    auto entry = services.credentials->get(random_key_user);
    if (entry.lookup == CredentialStore::Lookup::Failed)
        return fail(entry.error);
    // A blank entry counts as missing and is replaced by a new UUID, while " abc " comes back as
    // "abc".
    if (entry.lookup == CredentialStore::Lookup::Found && !is_blank(entry.value))
        return trim_unicode(entry.value);
    std::string key = new_uuid_v4();
    // The key is handed out only once the store has accepted it; otherwise a client could use a
    // key that its next run cannot find.
    if (auto stored = services.credentials->set(random_key_user, key); !stored)
        return stored.error();
    return key;
}

Result<std::string> resolve_ipatool_key(const Services& services)
{
    auto settings = load_settings(services);
    if (!settings)
        return settings.error();
    // load_settings has already normalised the mode, so " Custom " in the file matches here too.
    if (settings->ipatool_keychain_mode == "custom") {
        const auto& passphrase = settings->ipatool_keychain_passphrase;
        if (!passphrase || is_blank(*passphrase))
            return fail(custom_key_blank_text);
        return trim_unicode(*passphrase);
    }
    return get_or_create_random_key(services);
}

boost::asio::awaitable<Result<std::string>> resolve_ipatool_key_on_lane(const Services& services)
{
    // The work refers to services in place, so the caller must keep it alive until the await ends.
    co_return co_await on_store_lane(services, [&services] { return resolve_ipatool_key(services); });
}

Result<void> adopt_legacy_passphrase(const Services& services)
{
    std::string_view legacy = legacy_passphrase(services);
    if (legacy.empty())
        return {};
    std::lock_guard lock(random_key_writers);
    auto entry = services.credentials->get(random_key_user);
    // An entry that is there stays untouched, even a blank one; get_or_create_random_key replaces
    // that when it is next asked.
    if (entry.lookup == CredentialStore::Lookup::Found)
        return {};
    // A store that cannot answer may still hold a key that sessions depend on.
    if (entry.lookup == CredentialStore::Lookup::Failed)
        return fail(entry.error);
    return services.credentials->set(random_key_user, legacy);
}

Result<std::string> get_ipatool_random_passphrase(const Services& services)
{
    auto settings = load_settings(services);
    if (!settings)
        return settings.error();
    if (settings->ipatool_keychain_mode != "random")
        return fail(random_only_text);
    return get_or_create_random_key(services);
}

Result<std::string> regenerate_ipatool_random_passphrase(const Services& services)
{
    auto settings = load_settings(services);
    if (!settings)
        return settings.error();
    if (settings->ipatool_keychain_mode != "random")
        return fail(regenerate_random_only_text);
    std::string key = new_uuid_v4();
    // Keeps this overwrite from landing between another writer's lookup and its store, where that
    // writer would replace the new key with its own.
    std::lock_guard lock(random_key_writers);
    if (auto stored = services.credentials->set(random_key_user, key); !stored)
        return stored.error();
    return key;
}

}  // namespace dravin
