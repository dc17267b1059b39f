// The vendor's catalogue: a main.php body through the filter and the fill-in from an info.php
// body, then that record's versions and the install resolution read from each entry.
// Input: main.php body, NUL, info.php body, NUL, the device's iOS version.
#include "catalog/catalog_loading.h"
#include "catalog/install_resolution.h"
#include "catalog/vendor_client.h"
#include "common/unicode_text.h"
#include "shell/record_writers.h"

#include "fuzz_support.h"

namespace {

using nlohmann::json;

// Only what the item lacked is filled, and only with a text that is not blank.
void check_fill_in(const json& before, const json& after, dravin::CatalogFillIn needs)
{
    json rest_before = before;
    json rest_after = after;
    for (auto [key, needed] : {std::pair{"version", needs.version}, std::pair{"min_ios", needs.min_ios}}) {
        if (!needed)
            continue;
        auto found = after.find(key);
        if (found != after.end() && (!before.contains(key) || before[key] != *found)) {
            DRAVIN_FUZZ_CHECK(found->is_string());
            DRAVIN_FUZZ_CHECK(!dravin::is_blank(found->get_ref<const std::string&>()));
        }
        rest_before.erase(key);
        rest_after.erase(key);
    }
    DRAVIN_FUZZ_CHECK(rest_before == rest_after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest = dravin::fuzz::as_text(data, size);
    std::string_view list_body = dravin::fuzz::take_part(rest);
    std::string_view record_body = dravin::fuzz::take_part(rest);
    std::optional<std::string> device_ios;
    if (!rest.empty())
        device_ios = std::string(dravin::fuzz::take_part(rest));

    std::optional<json> record;
    if (auto reply = dravin::read_vendor_json(record_body))
        record = dravin::catalog_record_of(std::move(*reply));

    if (auto reply = dravin::read_vendor_json(list_body)) {
        if (auto items = dravin::active_catalog_items(*reply)) {
            for (auto& item : *items) {
                DRAVIN_FUZZ_CHECK(dravin::is_active_catalog_item(item));
                (void)dravin::catalog_item_id(item);
                (void)dravin::catalog_app_title(item);
                auto needs = dravin::catalog_fill_in_needs(item);
                if (!record)
                    continue;
                json before = item;
                dravin::fill_in_catalog_item(item, *record, needs);
                check_fill_in(before, item, needs);
            }
        }
    }

    if (!record)
        return 0;
    (void)dravin::catalog_app_title(*record);
    auto catalog = dravin::catalog_versions_of(*record);
    if (!catalog)
        return 0;
    DRAVIN_FUZZ_CHECK(!catalog->versions.empty());
    for (const json& entry : catalog->versions) {
        (void)dravin::fits_device_ios(entry, device_ios);
        auto resolution = dravin::build_catalog_resolution("1", catalog->record, entry, "app_store", "");
        if (!resolution)
            continue;
        DRAVIN_FUZZ_CHECK(!resolution->bundle_id.empty());
        // What the page gets is one JSON value.
        DRAVIN_FUZZ_CHECK(dravin::read_vendor_json(dravin::to_json_text(*resolution)).ok());
    }
    const json* store = dravin::first_store_version(catalog->versions);
    const json* compatible = dravin::first_compatible_store_version(catalog->versions, device_ios);
    DRAVIN_FUZZ_CHECK(store || !compatible);
    if (store)
        (void)dravin::has_other_archived_version(catalog->versions, *store);
    return 0;
}
