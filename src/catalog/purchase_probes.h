#pragma once
// Which archived versions of an application the signed-in Apple ID still holds: each entry is
// looked up in the Apple ID's version list of its application, which the App Store client's
// "list-versions" gives once per application and Apple ID (tools/version_list_check.h); the
// lists of an application's different keys are asked at most eight at once within the
// caller's task. Callers hold `session_lock`. A list that could not be had leaves its entries
// unchecked, with the text that says so: never "not held".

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


// What a probe learnt of one entry. Unchecked: the Apple ID's version list could not be had
// (the run failed, timed out or printed no success line, or the client is too old to list
// versions), so nobody knows.
enum class ProbeAnswer { NotHeld, Held, Unchecked };

struct ProbedVersion {
    nlohmann::json entry;
    ProbeAnswer answer = ProbeAnswer::NotHeld;
    std::string failure_text;  // Unchecked: the text the page shows for it
};

// One probe of one entry.
boost::asio::awaitable<ProbedVersion> probe_version(Services& services, AppState& state, nlohmann::json entry);
boost::asio::awaitable<bool> probe_app_versions(Services& services, AppState& state, nlohmann::json entry);

// Every archived candidate (copies, in version_rank order) with its answer.
struct PurchasesProbe {
    std::vector<ProbedVersion> candidates;

    VersionEntries held() const;
    // The first candidate in that order that could not be checked; null when there is none.
    const ProbedVersion* first_unchecked() const;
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
// first, then by version from the highest down. Fails with the text of the first entry that
// could not be checked, as a list that left it out would say it is not held.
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
