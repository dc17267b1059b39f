#pragma once
// The active Apple ID and the App Store client's session, as the jobs and the catalogue use
// them. Sign-in, switching and removal live beside this in the Apple ID commands.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/cache_records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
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
// account; used when a job's failure speaks of a broken session or keychain. `job_account` is
// the active account (of cache.json) the job ran with: when another one is active by the time
// session_lock is taken, nothing is discarded; nor is it when the client, asked again for its
// session, does not find it damaged. Takes session_lock; reports nothing.
boost::asio::awaitable<void> discard_active_session(Services& services, AppState& state,
                                                    std::optional<std::string> job_account);

// The folders searched for the IPA a download wrote: the download folder and the client's
// folder under the profile folder the app manages (the client's HOME), sorted by path, a
// repeat dropped.
std::vector<std::filesystem::path> ipa_search_dirs(const Services& services, const std::filesystem::path& downloads_dir);

// Where a session check stopped.
enum class SessionCheckStage {
    Answered,          // the client ran and named an e-mail
    ToolsMissing,      // the client could not be found
    PassphraseFailed,  // the keychain passphrase could not be resolved
    StoreFailed,       // the credential store, asked for the passphrase, failed or did not answer
    Failed,            // the client ran and failed, or its answer named nobody
};

struct SessionCheck {
    SessionCheckStage stage = SessionCheckStage::Failed;
    std::string email;         // Answered: the session's e-mail, trimmed and lower-cased
    std::string failure_text;  // otherwise: the text to show, colour codes removed
    std::string keyword_text;  // otherwise: what the keyword tests read (the client's own output too)
    bool ok() const { return stage == SessionCheckStage::Answered; }
};

// Asks the client whose session it holds ("auth info", JSON output). Writes nothing and takes
// no lock; callers hold session_lock (the status command excepted).
boost::asio::awaitable<SessionCheck> check_ipatool_session(Services& services, std::chrono::seconds timeout);
// The same with the 30 s limit, answering the e-mail or the failure text.
boost::asio::awaitable<Result<std::string>> query_ipatool_session(Services& services);

// Deletes the credential entry apple_auth_email, clears the index's active account and the
// client's session files. Answers the index's save failure; the store's and the files' are
// passed over. Blocking.
Result<void> forget_active_account(const Services& services);

// The index's active account: `active_account_email` when present, else `auth_email`, trimmed
// and lower-cased; none when blank.
std::optional<std::string> active_account_of(const AppCache& cache);

// The active account of cache.json alone; blocking (the awaitable forms run it off the worker).
std::optional<std::string> read_cached_active_account(const Services& services);

// Before another Apple ID's session goes into the client's folder: clears a stale cookie lock,
// reads the active account and settles the client's folder on it (client_folder_owner.h;
// `keep_awaiting_code` as there); when `set_aside(previous)` says so, saves that account's
// session to its copy, marks the folder as changing and clears it. Answers the account read,
// the one to put back on a failure. Blocking; the caller holds session_lock.
Result<std::optional<std::string>> set_aside_active_session(
    const Services& services, const std::function<bool(const std::optional<std::string>&)>& set_aside,
    const std::optional<std::string>& keep_awaiting_code = std::nullopt);

// Before the client's folder is saved as `owner`'s copy. The folder may have changed since
// Dravin last ran the client: a client run by hand signs in whomever it was given. So when the
// record says the folder's session is `owner`'s, the client is asked; any answer but `owner`'s
// marks the folder as nobody's, and the settling that follows puts `owner`'s copy back instead
// of saving the other session over it. A moved folder is brought back first. Answers the
// failure to write the record, or the text of a client or key that cannot be had (nothing is
// changed then). The caller holds session_lock.
boost::asio::awaitable<Result<void>> confirm_client_folder_owner(Services& services,
                                                                 std::optional<std::string> owner);

inline constexpr const char* sign_in_first_text = "Сначала войдите в Apple ID на странице «Аккаунт»";

}  // namespace dravin
