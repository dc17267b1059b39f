// The version rules. Three texts, cut at NUL bytes, check that the version order is
// reflexive, antisymmetric and transitive; the whole input, read as outside JSON, goes
// through the rules on version entries.
#include "common/outside_json.h"
#include "common/version_rules.h"

#include "fuzz_support.h"

namespace {

// Comparing 0 with an ordering swaps less and greater and leaves equal as it is.
std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

// Missing parts arrive as empty texts, so the order has to hold for those as well.
void check_order(std::string_view a, std::string_view b, std::string_view c)
{
    using dravin::compare_versions;
    DRAVIN_FUZZ_CHECK(compare_versions(a, a) == std::strong_ordering::equal);
    auto ab = compare_versions(a, b);
    auto bc = compare_versions(b, c);
    auto ac = compare_versions(a, c);
    DRAVIN_FUZZ_CHECK(compare_versions(b, a) == reversed(ab));
    // When a, b and c all compare equal, both this check and the next one run, which together
    // force a and c to be equal.
    if (ab <= 0 && bc <= 0)
        DRAVIN_FUZZ_CHECK(ac <= 0);
    if (ab >= 0 && bc >= 0)
        DRAVIN_FUZZ_CHECK(ac >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = dravin::fuzz::as_text(data, size);
    // take_part shortens rest, while text keeps the whole input for the JSON half below.
    std::string_view rest = text;
    std::string_view a = dravin::fuzz::take_part(rest);
    std::string_view b = dravin::fuzz::take_part(rest);
    std::string_view c = dravin::fuzz::take_part(rest);
    check_order(a, b, c);

    auto value = dravin::parse_outside_json(text);
    if (!value)
        return 0;
    (void)dravin::json_flag(*value, "success", false);
    dravin::VersionEntries entries;
    // A value that is not an array is treated as a list of one entry, so single objects, numbers
    // and null also reach the rules.
    if (value->is_array())
        entries.assign(value->begin(), value->end());
    else
        entries.push_back(*value);
    auto ordered = dravin::sort_version_entries(entries);
    // Sorting may reorder entries but not drop or repeat any in the count, even when they are not
    // objects.
    DRAVIN_FUZZ_CHECK(ordered.size() == entries.size());
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        auto above = dravin::version_rank(*ordered[i - 1]);
        auto below = dravin::version_rank(*ordered[i]);
        // Going down the sorted list, in_store may not rise: an entry without it must not stand
        // above one that has it.
        DRAVIN_FUZZ_CHECK(!(above.in_store < below.in_store));
    }
    for (bool exclude : {false, true}) {
        (void)dravin::store_candidates(ordered, exclude, entries);
        (void)dravin::archived_candidates(ordered, exclude, entries);
    }
    (void)dravin::first_store_version(entries);
    (void)dravin::first_compatible_store_version(entries, std::string("16.0"));
    (void)dravin::has_archived_versions(entries);
    // An empty array gives no entries, and front() on an empty list is undefined.
    if (!entries.empty()) {
        (void)dravin::has_other_archived_version(entries, entries.front());
        (void)dravin::version_identity_key(entries.front());
        (void)dravin::latest_version_field(*value, "version");
        (void)dravin::latest_version_flag(*value, "in_store", false);
    }
    return 0;
}
