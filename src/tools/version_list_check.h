#pragma once
// The Apple ID's version list of one application: the external version ids that the App
// Store client's "list-versions" answers. It is asked once per application and Apple ID; the
// list is kept in `app_key_cache` until sign-out or a switch empties it, and whoever asks
// while the run is under way waits for that run instead of starting another. A run that
// gives no list (it failed, timed out or printed no success line) is not kept: the next
// check asks again.

#include "shell/app_state.h"
#include "tools/tool_runner.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace dravin {

struct Services;

enum class VersionListEnd {
    Listed,        // the ids; an empty list holds nothing
    Failed,        // no list: `failure_text` says why
    ClientTooOld,  // a client without list-versions: `failure_text` is its run's text
    SessionRace,   // the client read a half written `account`, which another run may be rewriting
};

struct VersionListCheck {
    VersionListEnd end = VersionListEnd::Failed;
    std::vector<std::string> ids;
    std::string failure_text;  // the user text of the run, for every end but Listed

    bool listed() const { return end == VersionListEnd::Listed; }
};

// One run shared by everyone who asks for the application while it is under way.
struct VersionListRun {
    // Held by the asker that runs the client until `check` is written; the others wait on it.
    AsyncMutex running;
    VersionListCheck check;
};

inline constexpr const char* purchases_unchecked_text = "Не удалось проверить покупки Apple ID.";

// "Не удалось проверить покупки Apple ID." and the reason, for a check that gave no list.
std::string purchases_unchecked_message(const VersionListCheck& check);

// What one run of "list-versions" says. The stock client refuses an application the Apple
// ID never obtained with "license is required": that is a list holding nothing, not a
// failure. A run that ended well but printed no success line gives no list.
VersionListCheck read_version_list_run(const ToolOutcome& outcome);

// The list kept for the application key, if a run has given one.
std::optional<std::vector<std::string>> kept_version_list(AppState& state, const std::string& key);

// The kept list, else the end of the run under way for the key, else the end of `request`
// (a "list-versions" run), which is kept when it gives a list. The caller holds
// session_lock; run from a coroutine on the runtime.
boost::asio::awaitable<VersionListCheck> check_version_list(Services& services, AppState& state, std::string key,
                                                            ToolRunRequest request);

// check_version_list for the application of `bundle_id` and `app_store_id`, under its
// application key, asked with the client at `ipatool`. An application the client cannot be
// asked for (no id it takes) holds nothing, and nothing is kept for it.
boost::asio::awaitable<VersionListCheck> check_application_versions(Services& services, AppState& state,
                                                                    std::string ipatool, std::string passphrase,
                                                                    std::string bundle_id,
                                                                    std::optional<std::string> app_store_id);

}  // namespace dravin
