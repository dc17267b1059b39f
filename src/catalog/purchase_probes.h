#pragma once
// Which archived versions of an application the signed-in Apple ID still holds: one
// "list-versions" run of the App Store client per archived entry, at most eight at once
// within the caller's task, each answer remembered per application in `app_key_cache`.
// Callers hold `session_lock`. Nothing here fails: a failed probe counts as not found, and a
// client too old for list-versions is reported beside the answers.

#include "common/version_rules.h"
#include "shell/app_state.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

inline constexpr std::size_t max_parallel_probes = 8;

// The App Store id as stored when it is not blank, else "bundle:" and the trimmed bundle id.
std::string application_key(const std::optional<std::string>& app_store_id, const std::string& trimmed_bundle_id);

// What one probe learnt; a client too old for list-versions cannot tell, and nothing is kept.
// Unsettled: a probe beside others met a damaged session, which may be another run's half
// written `account` (a client that signs in again rewrites it by truncate and write); nothing
// is kept, and the probe runs again alone.
enum class ProbeAnswer { NotHeld, Held, ClientTooOld, Unsettled };

// Whether other probes run beside this one, and whether it is the run again of an unsettled
// probe (which asks the client even when an answer for the application is kept).
enum class ProbeRun { Alone, BesideOthers, Again };

// One probe of one entry.
boost::asio::awaitable<ProbeAnswer> probe_held(Services& services, AppState& state, nlohmann::json entry,
                                               ProbeRun run = ProbeRun::Alone);
boost::asio::awaitable<bool> probe_app_versions(Services& services, AppState& state, nlohmann::json entry);

// The archived entries found (copies, in version_rank order), and whether a probe met a
// client too old to list versions.
struct PurchasesProbe {
    VersionEntries held;
    bool client_too_old = false;
};
boost::asio::awaitable<PurchasesProbe> probe_purchases(Services& services, AppState& state,
                                                       const VersionEntries& entries, bool exclude_primary);
boost::asio::awaitable<VersionEntries> probe_versions_in_purchases(Services& services, AppState& state,
                                                                   const VersionEntries& entries, bool exclude_primary);

struct RestoreProbeRequest {
    const nlohmann::json* record = nullptr;
    std::string app_id;
    std::string app_title;
    const VersionEntries* entries = nullptr;
    std::optional<std::string> device_ios;
    bool exclude_primary = false;
    bool include_store_versions = false;
};

// The found entries (and, when asked, the in-store ones unprobed) as items: compatible
// first, then by version from the highest down. Fails with the old-client text when the
// App Store client is too old to list versions.
boost::asio::awaitable<Result<std::vector<RestoreProbeItem>>> restore_probe_items(Services& services, AppState& state,
                                                                                  RestoreProbeRequest request);

// Whether the item is known to install on the device.
bool probe_item_compatible(const RestoreProbeItem& item);

// One entry as an item; none when it has neither a bundle id nor an App Store id text.
std::optional<RestoreProbeItem> restore_probe_item(const nlohmann::json& record, const std::string& app_id,
                                                   const std::string& app_title, const nlohmann::json& entry,
                                                   const std::optional<std::string>& device_ios);

// `title` of an entry, else its `label` when it has no `title` at all, else the record's.
std::string entry_title(const nlohmann::json& entry, const nlohmann::json& record);
// The entry's own `icon_url` member decides when present; else the record's.
std::optional<std::string> entry_icon_url(const nlohmann::json& entry, const nlohmann::json& record);
// A text member, trimmed, when it is not blank.
std::optional<std::string> trimmed_text_member(const nlohmann::json& value, const char* key);

}  // namespace dravin
