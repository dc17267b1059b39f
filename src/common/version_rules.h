#pragma once
// Pure rules on flags and versions that the vendor service and the App Store client send.
// Version entries stay untyped JSON values; none of these functions fails or keeps state.

#include <nlohmann/json.hpp>

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

// Lenient truth of a flag: booleans as they are, non-zero signed 64-bit integers true,
// the texts 1/yes/true/active/available in any ASCII case true; missing, null, arrays
// and objects give the default; everything else is false.
bool json_flag(const nlohmann::json* value, bool default_flag);
// The member `key` of an object (missing when `object` is not one).
bool json_flag(const nlohmann::json& object, std::string_view key, bool default_flag);
// The text member `key` of an object as it stands; none when it is missing or not a text.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key);

// Compares the runs of ASCII digits of two version texts as unsigned 64-bit numbers
// (a run too large counts as 0), the shorter list padded with zeros.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

struct VersionRank {
    bool in_store;
    bool latest_marked;
    std::strong_ordering above_zero;  // Greater when some digit run is not zero, else Equal
};

using VersionEntries = std::vector<nlohmann::json>;
using EntryRefs = std::vector<const nlohmann::json*>;

bool is_in_store(const nlohmann::json& entry);
bool is_latest_marked(const nlohmann::json& entry);
VersionRank version_rank(const nlohmann::json& entry);
// Highest rank first; entries of equal rank keep their order.
EntryRefs sort_version_entries(const VersionEntries& entries);
// The latest entry's text under `key`, trimmed; "" when there is none.
std::string latest_version_field(const nlohmann::json& record, std::string_view key);
bool latest_version_flag(const nlohmann::json& record, std::string_view key, bool default_flag);
// The entry's "external_version_id" (or "externalVersionId" when that is missing) as a
// trimmed text; none when it is not a text or blank.
std::optional<std::string> entry_external_version_id(const nlohmann::json& entry);
// Who the entry is ("store:", "bundle:" or "version:" and a text). An entry that names its
// external version id is told apart from the app's other versions by it: the App Store
// client can download each of them.
std::string version_identity_key(const nlohmann::json& entry);
bool is_primary_version(const nlohmann::json& entry, const VersionEntries& all);
VersionEntries store_candidates(const EntryRefs& ordered, bool exclude_primary, const VersionEntries& all);
VersionEntries archived_candidates(const EntryRefs& ordered, bool exclude_primary, const VersionEntries& all);
const nlohmann::json* first_store_version(const VersionEntries& entries);
const nlohmann::json* first_compatible_store_version(const VersionEntries& entries,
                                                     const std::optional<std::string>& device_ios);
bool fits_device_ios(const nlohmann::json& entry, const std::optional<std::string>& device_ios);
bool has_archived_versions(const VersionEntries& entries);
bool has_other_archived_version(const VersionEntries& entries, const nlohmann::json& chosen);

}  // namespace dravin
