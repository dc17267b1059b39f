#pragma once
// The vendor's catalogue (main.php) and one application's record (info.php). Items and
// records stay the service's JSON values; only `version` and `min_ios` are filled in.
// Nothing is cached: every call asks the service anew.

#include "common/result.h"
#include "common/version_rules.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace dravin {

inline constexpr const char* catalog_not_a_list_text = "main.php не вернул список приложений";
inline constexpr const char* catalog_no_versions_text = "В каталоге нет версий для установки";
inline constexpr const char* default_app_title = "Приложение";

struct CatalogVersions {
    nlohmann::json record;
    VersionEntries versions;  // never empty
};

// An object with an `id` member whose `active` (else `is_active`) is true, default true.
bool is_active_catalog_item(const nlohmann::json& item);
// A text id unchanged, a non-negative integer in decimal; otherwise none.
std::optional<std::string> catalog_item_id(const nlohmann::json& item);
// `title` if present (a text, else "Приложение"), else `name` by the same rule.
std::string catalog_app_title(const nlohmann::json& value);

// Which of `version` and `min_ios` an item lacks: missing, not a text, or blank.
struct CatalogFillIn {
    bool version = false;
    bool min_ios = false;
};

// The value of a main.php reply that holds the list: its `apps` when it has that member,
// else its `data`, else the reply itself (a present member counts whatever it holds).
const nlohmann::json& catalog_list_of(const nlohmann::json& reply);
// The active items of a main.php reply in the service's order (`apps`, else `data`, else
// the reply itself); fails when that is not a list.
Result<std::vector<nlohmann::json>> active_catalog_items(const nlohmann::json& reply);
CatalogFillIn catalog_fill_in_needs(const nlohmann::json& item);
// Sets on `item` what `needs` names from its info.php record, when the record has it.
void fill_in_catalog_item(nlohmann::json& item, const nlohmann::json& record, CatalogFillIn needs);
// The record an info.php reply holds: its `data` when it has one, else the reply.
nlohmann::json catalog_record_of(nlohmann::json reply);
// The record and its `versions`, which must be a non-empty list.
Result<CatalogVersions> catalog_versions_of(nlohmann::json record);

// The active items in the service's order, each info.php fill-in awaited in turn.
boost::asio::awaitable<Result<std::vector<nlohmann::json>>> load_catalog_apps(Services& services);
// The record of one id (the reply's `data` when it has one); the id is sent unchanged.
boost::asio::awaitable<Result<nlohmann::json>> load_catalog_app(Services& services, std::string app_id);
// The record and its `versions`, which must be a non-empty list.
boost::asio::awaitable<Result<CatalogVersions>> load_catalog_versions(Services& services, std::string app_id);

}  // namespace dravin
