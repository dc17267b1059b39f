#pragma once
// The passphrase of the App Store client's keychain: in mode "random" a UUID kept in the
// credential store, in mode "custom" the user's own from the settings. Blocking
// credential-store work; any thread.

#include "common/result.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace dravin {

struct Services;

// The credential-store user of the random key (service "Dravin").
inline constexpr const char* random_key_user = "ipatool_keychain_passphrase";

// The stored random key, trimmed; a new one is made and stored only when the store
// definitely holds none (or a blank one). Any other store failure is the answer.
// Creation is serialised with every other writer of the entry in this process.
Result<std::string> get_or_create_random_key(const Services& services);

// What every App Store client run hands over after "--keychain-passphrase".
Result<std::string> resolve_ipatool_key(const Services& services);
// The same on the store lane, for coroutines: a store that does not answer holds no pool thread.
boost::asio::awaitable<Result<std::string>> resolve_ipatool_key_on_lane(const Services& services);

// Migration of a settings file older than the keychain mode: the passphrase of earlier
// releases becomes the random key when the store definitely holds none. Nothing happens
// when the build carries no legacy passphrase.
Result<void> adopt_legacy_passphrase(const Services& services);

// The two commands of the Settings page.
Result<std::string> get_ipatool_random_passphrase(const Services& services);
Result<std::string> regenerate_ipatool_random_passphrase(const Services& services);

// Whether adopt_legacy_passphrase has a passphrase to adopt (and so asks the store).
bool carries_legacy_passphrase(const Services& services);

// The build setting DRAVIN_LEGACY_PASSPHRASE ("" when the build sets none).
std::string_view built_in_legacy_passphrase();

}  // namespace dravin
