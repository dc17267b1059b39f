/*
 * Binds the catalogue commands to the shared services and state, which must outlive the table and
 * its running commands. The catalogue list alone needs an adapter, which turns the loaded items
 * into JSON; the other commands return their implementation's result directly.
 */
#include "main/command_bodies.h"

#include "catalog/catalog_loading.h"
#include "catalog/install_resolution.h"
#include "catalog/restore_probe_commands.h"

namespace dravin {
namespace {

boost::asio::awaitable<Result<nlohmann::json>> fetch_catalog(Services& services)
{
    auto items = co_await load_catalog_apps(services);
    if (!items)
        co_return items.error();
    // The items are moved into the conversion, as nothing here needs them afterwards.
    co_return nlohmann::json(std::move(*items));
}

}  // namespace

CatalogCommands catalog_bodies(Services& services, AppState& state)
{
    Services* s = &services;
    AppState* a = &state;
    return CatalogCommands{
        .fetch_catalog = [s] { return fetch_catalog(*s); },
        .fetch_app_info = [s](std::string app_id) { return load_catalog_app(*s, std::move(app_id)); },
        .resolve_catalog_install = [s, a](ResolveCatalogInput input) {
            return resolve_catalog_install(*s, *a, std::move(input));
        },
        .probe_account_restore_for_app = [s, a](ProbeAccountRestoreAppInput input) {
            return probe_account_restore_for_app(*s, *a, std::move(input));
        },
        .probe_account_restore_catalog = [s, a] { return probe_account_restore_catalog(*s, *a); },
    };
}

}  // namespace dravin
