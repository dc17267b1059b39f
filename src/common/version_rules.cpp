/*
 * Reads flags and version numbers leniently from JSON entries, ranks the entries and picks the
 * store or archived ones a caller wants. version_rank condenses an entry into a rank,
 * sort_version_entries orders pointers by it, and the pickers take the first entry in that order
 * that passes their test. Whether two entries are the same is decided by version_identity_key, not
 * by address. Sorted lists and returned entry pointers refer into the caller's vector or record,
 * which must outlive them and stay unchanged; the candidate lists hold copies.
 */
#include "common/version_rules.h"

#include "common/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace dravin {
namespace {

// A member whose value is JSON null is still found and gives a pointer to that null; a null
// pointer means that the key is missing or `object` is no object.
const nlohmann::json* member_of(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Everything but ASCII digits separates runs: "v1.20b3" gives 1, 20, 3, and a text without digits
// gives an empty list.
std::vector<std::uint64_t> digit_runs(std::string_view text)
{
    std::vector<std::uint64_t> runs;
    std::size_t index = 0;
    while (index < text.size()) {
        if (text[index] < '0' || text[index] > '9') {
            ++index;
            continue;
        }
        std::uint64_t value = 0;
        bool overflow = false;
        while (index < text.size() && text[index] >= '0' && text[index] <= '9') {
            std::uint64_t digit = static_cast<std::uint64_t>(text[index] - '0');
            // Tested before multiplying, so the value cannot wrap. After an overflow the loop
            // still consumes the run's remaining digits; stopping early would make them a run of
            // their own.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                overflow = true;
            else
                value = value * 10 + digit;
            ++index;
        }
        runs.push_back(overflow ? 0 : value);
    }
    return runs;
}

// Equal ranks give false both ways, as the sort requires. Version numbers are not compared with
// each other, only whether they are above zero: 2.0 and 1.0 with equal flags rank the same.
bool rank_greater(const VersionRank& a, const VersionRank& b)
{
    if (a.in_store != b.in_store)
        return a.in_store;
    if (a.latest_marked != b.latest_marked)
        return a.latest_marked;
    return a.above_zero == std::strong_ordering::greater && b.above_zero != std::strong_ordering::greater;
}

const nlohmann::json* latest_entry(const nlohmann::json& record)
{
    const nlohmann::json* versions = member_of(record, "versions");
    if (!versions || !versions->is_array() || versions->empty())
        return nullptr;
    // The first marked entry wins, in the record's own order; without a mark the front entry
    // stands in.
    for (const auto& entry : *versions) {
        if (is_latest_marked(entry))
            return &entry;
    }
    return &versions->front();
}

// The best-ranked store entry or, when there is none, the best-ranked archived one; null just for
// an empty list.
const nlohmann::json* primary_entry(const VersionEntries& all)
{
    if (const nlohmann::json* store = first_store_version(all))
        return store;
    for (const nlohmann::json* entry : sort_version_entries(all)) {
        if (!is_in_store(*entry))
            return entry;
    }
    return nullptr;
}

VersionEntries candidates(const EntryRefs& ordered, bool want_store, bool exclude_primary, const VersionEntries& all)
{
    VersionEntries result;
    for (const nlohmann::json* entry : ordered) {
        if (is_in_store(*entry) != want_store)
            continue;
        // Drops every entry that shares the primary's identity key, not just the primary itself.
        // Each call sorts `all` again, so the cheaper store test comes first.
        if (exclude_primary && is_primary_version(*entry, all))
            continue;
        result.push_back(*entry);
    }
    return result;
}

}  // namespace

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = member_of(object, key);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

bool json_flag(const nlohmann::json* value, bool default_flag)
{
    if (!value)
        return default_flag;
    switch (value->type()) {
    case nlohmann::json::value_t::boolean:
        return value->get<bool>();
    case nlohmann::json::value_t::number_integer:
        return value->get<std::int64_t>() != 0;
    // The JSON parser stores non-negative integers as unsigned, so a plain 1 arrives here and -1
    // in the case above. Values beyond the signed 64-bit range, from 2^63 on, are false.
    case nlohmann::json::value_t::number_unsigned: {
        auto number = value->get<std::uint64_t>();
        return number != 0 && number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case nlohmann::json::value_t::number_float:
        // Even 1.0 is false.
        return false;
    case nlohmann::json::value_t::string: {
        // The text is not trimmed, so " yes" is false.
        std::string lower = to_lower_ascii(value->get_ref<const std::string&>());
        return lower == "1" || lower == "yes" || lower == "true" || lower == "active" || lower == "available";
    }
    default:
        return default_flag;
    }
}

bool json_flag(const nlohmann::json& object, std::string_view key, bool default_flag)
{
    return json_flag(member_of(object, key), default_flag);
}

// Runs compare as numbers, so "1.10" is greater than "1.9", and "1.2" equals "1.2.0" through the
// padding. Texts without digits equal "0".
std::strong_ordering compare_versions(std::string_view a, std::string_view b)
{
    std::vector<std::uint64_t> left = digit_runs(a);
    std::vector<std::uint64_t> right = digit_runs(b);
    std::size_t length = std::max(left.size(), right.size());
    left.resize(length, 0);
    right.resize(length, 0);
    for (std::size_t index = 0; index < length; ++index) {
        if (left[index] != right[index])
            return left[index] <=> right[index];
    }
    return std::strong_ordering::equal;
}

bool is_in_store(const nlohmann::json& entry) { return json_flag(entry, "in_store", false); }
bool is_latest_marked(const nlohmann::json& entry) { return json_flag(entry, "is_latest", false); }

VersionRank version_rank(const nlohmann::json& entry)
{
    // A missing or non-text version has no digit runs and so ranks as not above zero.
    std::string version = text_member(entry, "version").value_or("");
    return {is_in_store(entry), is_latest_marked(entry), compare_versions(version, "0.0.0")};
}

EntryRefs sort_version_entries(const VersionEntries& entries)
{
    // Ranks are computed once per entry up front, so the comparisons during the sort do not read
    // the JSON again.
    std::vector<std::pair<VersionRank, const nlohmann::json*>> ranked;
    ranked.reserve(entries.size());
    for (const auto& entry : entries)
        ranked.emplace_back(version_rank(entry), &entry);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return rank_greater(a.first, b.first); });
    EntryRefs result;
    result.reserve(ranked.size());
    for (const auto& [rank, entry] : ranked)
        result.push_back(entry);
    return result;
}

std::string latest_version_field(const nlohmann::json& record, std::string_view key)
{
    const nlohmann::json* entry = latest_entry(record);
    if (!entry)
        return {};
    return trim_unicode(text_member(*entry, key).value_or(""));
}

bool latest_version_flag(const nlohmann::json& record, std::string_view key, bool default_flag)
{
    const nlohmann::json* entry = latest_entry(record);
    // The default serves twice: when the record has no entry, and when the entry lacks the flag or
    // holds a null, array or object there.
    return entry ? json_flag(*entry, key, default_flag) : default_flag;
}

std::optional<std::string> entry_external_version_id(const nlohmann::json& entry)
{
    const nlohmann::json* id = member_of(entry, "external_version_id");
    // The second spelling is tried just when the first key is absent: a null, number or blank text
    // under the first key gives no id.
    if (!id)
        id = member_of(entry, "externalVersionId");
    if (!id || !id->is_string())
        return std::nullopt;
    std::string trimmed = trim_unicode(id->get<std::string>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

namespace {

// The first usable field wins: a blank store id falls through to the bundle id, and a blank bundle
// id to the version. The version is taken untrimmed, even when blank; an entry with none of the
// three gets "".
std::string base_identity_key(const nlohmann::json& entry)
{
    if (auto store_id = text_member(entry, "app_store_id"); store_id && !is_blank(*store_id))
        return "store:" + trim_unicode(*store_id);
    if (auto bundle_id = text_member(entry, "bundle_id"); bundle_id && !is_blank(*bundle_id))
        return "bundle:" + trim_unicode(*bundle_id);
    if (auto version = text_member(entry, "version"))
        return "version:" + *version;
    return {};
}

}  // namespace

// Store id "123" with external id "456" gives "store:123", a NUL, then "external:456". Without
// external ids, two versions of one app share a key, because the version text counts only when
// both other ids are missing or blank.
std::string version_identity_key(const nlohmann::json& entry)
{
    std::string key = base_identity_key(entry);
    // Entries without an id keep the key they had; the id follows a NUL separator.
    if (auto external_id = entry_external_version_id(entry))
        key.append(1, '\0').append("external:").append(*external_id);
    return key;
}

// Compares keys, so a copy of the primary counts as primary too. With an empty `all` there is no
// primary and the answer is false.
bool is_primary_version(const nlohmann::json& entry, const VersionEntries& all)
{
    const nlohmann::json* primary = primary_entry(all);
    return primary && version_identity_key(entry) == version_identity_key(*primary);
}

// The result follows the sequence of `ordered`, while the primary is determined from `all`.
VersionEntries store_candidates(const EntryRefs& ordered, bool exclude_primary, const VersionEntries& all)
{
    return candidates(ordered, true, exclude_primary, all);
}

VersionEntries archived_candidates(const EntryRefs& ordered, bool exclude_primary, const VersionEntries& all)
{
    return candidates(ordered, false, exclude_primary, all);
}

const nlohmann::json* first_store_version(const VersionEntries& entries)
{
    // Being in the store is the first sort criterion, so a store entry, if there is one, stands at
    // the front.
    for (const nlohmann::json* entry : sort_version_entries(entries)) {
        if (is_in_store(*entry))
            return entry;
    }
    return nullptr;
}

const nlohmann::json* first_compatible_store_version(const VersionEntries& entries,
                                                     const std::optional<std::string>& device_ios)
{
    // Takes the best-ranked store entry that fits, which may rank below the one
    // first_store_version gives; null when none fits.
    for (const nlohmann::json* entry : sort_version_entries(entries)) {
        if (is_in_store(*entry) && fits_device_ios(*entry, device_ios))
            return entry;
    }
    return nullptr;
}

// An unknown version on either side counts as fitting. Device "16.4" fits a minimum of "16" but
// not "17"; equal versions fit.
bool fits_device_ios(const nlohmann::json& entry, const std::optional<std::string>& device_ios)
{
    if (!device_ios || is_blank(*device_ios))
        return true;
    auto min_ios = text_member(entry, "min_ios");
    if (!min_ios || is_blank(*min_ios))
        return true;
    return compare_versions(*device_ios, *min_ios) != std::strong_ordering::less;
}

bool has_archived_versions(const VersionEntries& entries)
{
    // An entry without an "in_store" flag counts as archived.
    return std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return !is_in_store(entry); });
}

bool has_other_archived_version(const VersionEntries& entries, const nlohmann::json& chosen)
{
    // Compared by key, so `chosen` may be a copy or come from outside the list, and archived
    // duplicates of it do not count as other versions.
    std::string chosen_key = version_identity_key(chosen);
    for (const auto& entry : entries) {
        if (!is_in_store(entry) && version_identity_key(entry) != chosen_key)
            return true;
    }
    return false;
}

}  // namespace dravin
