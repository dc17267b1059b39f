/*
 * Collects the versions an Apple ID can restore, for one application or for the whole catalogue.
 * Both commands settle the session first, read the connected device's iOS version once, then load
 * archived versions and pass them to restore_probe_items, which does the probing. The
 * single-application command returns that list in the order it arrives, while the catalogue
 * command joins the lists of its applications and sorts the result. A failure at any of these
 * steps ends the command with its error, so a partial list is not returned.
 */
#include "catalog/restore_probe_commands.h"

#include "catalog/catalog_loading.h"
#include "catalog/install_resolution.h"
#include "catalog/purchase_probes.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "tools/account_session.h"

#include <algorithm>

namespace dravin {
void sort_catalog_probe_items(std::vector<RestoreProbeItem>& items)
{
    // Equal versions must compare as false both ways, or the sort would lose its strict ordering.
    // A compatible "Zed" 1.0 comes before an incompatible "Alpha" 9.0, and among compatible items
    // "Zed" comes before "apple", because 'Z' is the smaller byte.
    std::stable_sort(items.begin(), items.end(), [](const RestoreProbeItem& a, const RestoreProbeItem& b) {
        if (probe_item_compatible(a) != probe_item_compatible(b))
            return probe_item_compatible(a);
        // std::string compares bytes as unsigned char, a prefix first.
        if (int order = a.app_title.compare(b.app_title); order != 0)
            return order < 0;
        return compare_versions(a.version, b.version) == std::strong_ordering::greater;
    });
}

boost::asio::awaitable<Result<AccountRestoreProbe>> probe_account_restore_for_app(Services& services, AppState& state,
                                                                                  ProbeAccountRestoreAppInput input)
{
    // Keep this result alive to the end: app_id below refers into it, and the probes expect the
    // session lock to be held.
    auto locked = co_await lock_app_session(services, state, input.appId);
    if (!locked)
        co_return locked.error();
    const std::string& app_id = locked->app_id;
    AccountRestoreProbe probe;
    probe.device_ios = co_await connected_device_ios(services);
    auto catalog = co_await load_catalog_versions(services, app_id);
    if (!catalog)
        co_return catalog.error();
    // Named first: GCC 12 destroys a temporary written inside a co_await twice.
    RestoreProbeRequest request{
        .record = &catalog->record,
        .app_id = app_id,
        .app_title = text_member(catalog->record, "title").value_or(default_app_title),
        .entries = &catalog->versions,
        .device_ios = probe.device_ios,
        .exclude_primary = true,
        .include_store_versions = true,
    };
    auto items = co_await restore_probe_items(services, state, std::move(request));
    if (!items)
        co_return items.error();
    probe.items = std::move(*items);
    co_return probe;
}

boost::asio::awaitable<Result<AccountRestoreProbe>> probe_account_restore_catalog(Services& services, AppState& state)
{
    // One guard covers the entire walk, so the lock is not given up between applications.
    auto guard = co_await state.session_lock->lock();
    if (!co_await active_account_email(services))
        co_return fail(sign_in_first_text);
    auto session = co_await ensure_session_matches_account(services, state);
    if (!session)
        co_return session.error();
    AccountRestoreProbe probe;
    probe.device_ios = co_await connected_device_ios(services);
    auto apps = co_await load_catalog_apps(services);
    if (!apps)
        co_return apps.error();
    for (const auto& app : *apps) {
        auto id = app.find("id");
        // An application without a text id, or with a blank one, is skipped; a failed version load
        // below ends the whole command instead.
        if (id == app.end() || !id->is_string())
            continue;
        std::string app_id = trim_unicode(id->get_ref<const std::string&>());
        if (app_id.empty())
            continue;
        auto catalog = co_await load_catalog_versions(services, app_id);
        if (!catalog)
            co_return catalog.error();
        // The request points into this iteration's catalog, which therefore has to outlive the
        // awaited probe.
        RestoreProbeRequest request{
            .record = &catalog->record,
            .app_id = app_id,
            .app_title = catalog_app_title(app),
            .entries = &catalog->versions,
            .device_ios = probe.device_ios,
            .exclude_primary = false,
            .include_store_versions = false,
        };
        auto items = co_await restore_probe_items(services, state, std::move(request));
        if (!items)
            co_return items.error();
        probe.items.insert(probe.items.end(), std::make_move_iterator(items->begin()),
                           std::make_move_iterator(items->end()));
    }
    // Each appended list is ordered only within its own application, so the joined list needs a
    // sort of its own.
    sort_catalog_probe_items(probe.items);
    co_return probe;
}

}  // namespace dravin
