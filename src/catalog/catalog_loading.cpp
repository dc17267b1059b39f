/*
 * Loads the vendor's catalogue and turns its loosely shaped JSON into checked items, records and
 * version lists. The list from main.php is filtered to active items, and an item lacking a version
 * or min_ios is completed from its info.php record. The same record loader serves the version
 * list, which must not be empty. The plain functions do no I/O, while the coroutines fetch and
 * pass replies to them. A failed list request fails the whole load; a failed record only leaves
 * its item incomplete.
 */
#include "catalog/catalog_loading.h"

#include "catalog/vendor_client.h"
#include "common/unicode_text.h"

namespace dravin {
namespace {

using nlohmann::json;

// The pointer leads into object and is valid only while that object lives unchanged. A member
// holding JSON null still gives a pointer; only a missing key or a value that is not an object
// gives nullptr.
const json* member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Missing, not a text, or blank.
bool needs_fill_in(const json& item, const char* key)
{
    const json* value = member(item, key);
    return !value || !value->is_string() || is_blank(value->get_ref<const std::string&>());
}

}  // namespace

// Looks under "apps", then "data", then takes the reply itself. The result refers into reply,
// which must outlive it, and may be of any JSON type, so the caller checks for an array.
const json& catalog_list_of(const json& reply)
{
    if (const json* apps = member(reply, "apps"))
        return *apps;
    if (const json* data = member(reply, "data"))
        return *data;
    return reply;
}

bool is_active_catalog_item(const json& item)
{
    if (!item.is_object() || !item.contains("id"))
        return false;
    // "active" decides alone when present, and "is_active" is not looked at. With neither, the
    // item counts as active.
    if (const json* active = member(item, "active"))
        return json_flag(active, true);
    return json_flag(member(item, "is_active"), true);
}

// Text ids come back unchanged, even empty ones, and whole numbers from zero up become decimal
// text: 7 gives "7". Negative numbers, fractions and other types give no id.
std::optional<std::string> catalog_item_id(const json& item)
{
    const json* id = member(item, "id");
    if (!id)
        return std::nullopt;
    if (id->is_string())
        return id->get<std::string>();
    if (id->is_number_unsigned())
        return std::to_string(id->get<std::uint64_t>());
    if (id->is_number_integer() && id->get<std::int64_t>() >= 0)
        return std::to_string(id->get<std::int64_t>());
    return std::nullopt;
}

std::string catalog_app_title(const json& value)
{
    for (const char* key : {"title", "name"}) {
        // The first key present decides, even if it is not a text: {"title": 5, "name": "X"} gives
        // the default title, not "X".
        if (const json* found = member(value, key))
            return found->is_string() ? found->get<std::string>() : default_app_title;
    }
    return default_app_title;
}

Result<std::vector<json>> active_catalog_items(const json& reply)
{
    const json& list = catalog_list_of(reply);
    if (!list.is_array())
        return fail(catalog_not_a_list_text);
    std::vector<json> items;
    for (const auto& element : list) {
        if (is_active_catalog_item(element))
            items.push_back(element);
    }
    return items;
}

CatalogFillIn catalog_fill_in_needs(const json& item)
{
    return {needs_fill_in(item, "version"), needs_fill_in(item, "min_ios")};
}

// Touches only the members marked in needs, and never writes an empty text, so an item may still
// lack them afterwards.
void fill_in_catalog_item(json& item, const json& record, CatalogFillIn needs)
{
    if (needs.version) {
        std::string version;
        if (const json* own = member(record, "version"); own && own->is_string())
            version = trim_unicode(own->get_ref<const std::string&>());
        // The record's own version wins; one that is missing, not a text or only white space falls
        // back to the latest entry's.
        if (version.empty())
            version = latest_version_field(record, "version");
        if (!version.empty())
            item["version"] = version;
    }
    if (needs.min_ios) {
        std::string min_ios = latest_version_field(record, "min_ios");
        if (!min_ios.empty())
            item["min_ios"] = min_ios;
    }
}

json catalog_record_of(json reply)
{
    // Returns a copy of the inner value, since data points into reply, which ends with this call.
    if (const json* data = member(reply, "data"))
        return *data;
    return reply;
}

Result<CatalogVersions> catalog_versions_of(json record)
{
    const json* versions = member(record, "versions");
    if (!versions || !versions->is_array() || versions->empty())
        return fail(catalog_no_versions_text);
    CatalogVersions result;
    // The list is copied before the record is moved, because versions points into that record. The
    // result thus holds the list twice: here and inside its record.
    result.versions = versions->get<VersionEntries>();
    result.record = std::move(record);
    return result;
}

boost::asio::awaitable<Result<std::vector<json>>> load_catalog_apps(Services& services)
{
    std::string endpoint = "main.php";
    auto reply = co_await vendor_api_get(services, std::move(endpoint), QueryPairs());
    if (!reply)
        co_return reply.error();
    auto items = active_catalog_items(*reply);
    if (!items)
        co_return items.error();
    // Records are fetched one after another, and only for items that lack something, so a complete
    // item costs no extra request.
    for (auto& item : *items) {
        CatalogFillIn needs = catalog_fill_in_needs(item);
        if (!needs.version && !needs.min_ios)
            continue;
        const json& id = item["id"];
        // Only text ids are looked up; an item with a numeric id stays in the list as it came.
        if (!id.is_string())
            continue;
        // A record that cannot be loaded leaves the item as the service sent it.
        std::string id_text = id.get<std::string>();
        auto record = co_await load_catalog_app(services, std::move(id_text));
        if (record)
            fill_in_catalog_item(item, *record, needs);
    }
    co_return std::move(*items);
}

boost::asio::awaitable<Result<json>> load_catalog_app(Services& services, std::string app_id)
{
    // Named first: GCC 12 mishandles temporaries written inside a co_await.
    QueryPairs pairs = {{"id", std::move(app_id)}};
    std::string endpoint = "info.php";
    auto reply = co_await vendor_api_get(services, std::move(endpoint), std::move(pairs));
    if (!reply)
        co_return reply.error();
    co_return catalog_record_of(std::move(*reply));
}

boost::asio::awaitable<Result<CatalogVersions>> load_catalog_versions(Services& services, std::string app_id)
{
    auto record = co_await load_catalog_app(services, std::move(app_id));
    if (!record)
        co_return record.error();
    co_return catalog_versions_of(std::move(*record));
}

}  // namespace dravin
