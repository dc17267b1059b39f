#pragma once
// The active Apple ID and the App Store client's session, as the jobs and the catalogue use
// them. Sign-in, switching and removal live beside this in the Apple ID commands.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

// The active account of cache.json alone (trimmed, lower-cased), none when blank or unreadable.
boost::asio::awaitable<std::optional<std::string>> cached_active_account_email(Services& services);

// The active account of cache.json, else the credential entry apple_auth_email; none when blank.
boost::asio::awaitable<std::optional<std::string>> active_account_email(Services& services);

// Makes sure the client's session belongs to the active Apple ID, putting the account's saved
// copy back when it does not. Answers the active e-mail or the text to show.
// The caller holds session_lock.
boost::asio::awaitable<Result<std::string>> ensure_session_matches_account(Services& services, AppState& state);

// Drops the active account's saved copy and the client's session, and forgets the active
// account; used when a job's failure speaks of a broken session or keychain. Reports nothing.
boost::asio::awaitable<void> discard_active_session(Services& services, AppState& state);

// The folders searched for the IPA a download wrote: the download folder first.
std::vector<std::filesystem::path> ipa_search_dirs(const std::filesystem::path& downloads_dir);

}  // namespace dravin
