/*
 * Decides which version of a catalogue application is offered and whether it comes from the App
 * Store or from archived purchases. resolve_catalog_install takes the session lock through
 * lock_app_session, loads the versions, reads the device's iOS and passes all three on to
 * decide_catalog_install. That prefers a store version the device can run, then a held archived
 * one, then the store version with a warning. build_catalog_resolution turns the chosen entry into
 * the answer, and the lock stays held until the decision is returned.
 */
#include "catalog/install_resolution.h"

#include "catalog/purchase_probes.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "tools/account_session.h"
#include "tools/device_queries.h"
#include "tools/tool_messages.h"

namespace dravin {
namespace {

using nlohmann::json;

// An entry without a min_ios text leaves the number blank in the sentence rather than failing.
std::string store_needs_ios_text(const json& entry)
{
    return "Версия из App Store требует iOS " + text_member(entry, "min_ios").value_or("") +
           ". Выберите другую версию или обновите iOS.";
}

// Each comparison adds 0 or 1, so this counts the entries that are not in the store.
std::size_t archived_count(const VersionEntries& entries)
{
    std::size_t count = 0;
    for (const auto& entry : entries)
        count += !is_in_store(entry);
    return count;
}

}  // namespace

// The bundle id is the only member whose absence fails the answer; the others fall back to the
// record, a default or none. The source and message come from the caller, because the entry does
// not tell why it was chosen.
Result<CatalogInstallResolution> build_catalog_resolution(const std::string& app_id, const json& record,
                                                          const json& entry, std::string source, std::string message)
{
    auto bundle_id = trimmed_text_member(entry, "bundle_id");
    if (!bundle_id)
        return fail(no_bundle_id_text);
    CatalogInstallResolution resolution;
    resolution.app_id = app_id;
    resolution.app_title = text_member(record, "title").value_or("Приложение");
    resolution.title = entry_title(entry, record);
    resolution.description = trimmed_text_member(entry, "description");
    resolution.version = text_member(entry, "version").value_or("");
    resolution.bundle_id = *bundle_id;
    resolution.app_store_id = text_member(entry, "app_store_id");
    resolution.min_ios = text_member(entry, "min_ios");
    resolution.icon_url = entry_icon_url(entry, record);
    resolution.in_store = json_flag(entry, "in_store", false);
    resolution.source = std::move(source);
    resolution.message = std::move(message);
    // Only the callers know the other versions, so they set this afterwards, and only on a
    // successful result.
    resolution.show_account_versions = false;
    resolution.external_version_id = entry_external_version_id(entry);
    return resolution;
}

namespace {

// A restore choice, and whether it failed because a version's purchase could not be checked:
// then no other answer may stand in for it.
struct RestorePick {
    Result<CatalogInstallResolution> result;
    bool unchecked = false;
};

// Walks the candidates in the probe's order and takes the first held one that fits. If the fitting
// ones are NotHeld, Unchecked, Held, the second ends the search with its failure text; if they are
// NotHeld, Held, Unchecked, the second is chosen and the third is never looked at.
boost::asio::awaitable<RestorePick> pick_restore_version(Services& services, AppState& state,
                                                         const std::string& app_id, const CatalogVersions& catalog,
                                                         std::optional<std::string> device_ios)
{
    PurchasesProbe probe = co_await probe_purchases(services, state, catalog.versions, false);
    for (const auto& candidate : probe.candidates) {
        const json& entry = candidate.entry;
        bool identifiable = trimmed_text_member(entry, "bundle_id").has_value() ||
                            text_member(entry, "app_store_id").has_value();
        // Tested before the answer, so an unchecked version that the device could not run anyway
        // does not block a later one.
        if (!fits_device_ios(entry, device_ios) || !identifiable)
            continue;
        // A version before the held one that could not be checked may be held as well.
        if (candidate.answer == ProbeAnswer::Unchecked)
            co_return RestorePick{.result = fail(candidate.failure_text), .unchecked = true};
        if (candidate.answer != ProbeAnswer::Held)
            continue;
        auto resolution = build_catalog_resolution(app_id, catalog.record, entry, "restore", restore_version_text);
        // The chosen version is itself archived, so a count of two or more means there is another
        // to show.
        if (resolution)
            resolution->show_account_versions = archived_count(catalog.versions) >= 2;
        co_return RestorePick{.result = std::move(resolution), .unchecked = false};
    }
    co_return RestorePick{.result = fail(no_held_version_text), .unchecked = false};
}

}  // namespace

// Drops the `unchecked` mark: here no store version competes with the result, so both kinds of
// failure are simply returned.
boost::asio::awaitable<Result<CatalogInstallResolution>> resolve_restore_version(
    Services& services, AppState& state, const std::string& app_id, const CatalogVersions& catalog,
    std::optional<std::string> device_ios)
{
    co_return (co_await pick_restore_version(services, state, app_id, catalog, std::move(device_ios))).result;
}

// For example, a device on iOS 15 with a store version needing 17 and a held archived one needing
// 14 gets the archived one; were none held, it would get the store version with the warning text.
// `catalog` is held by reference and the entry pointers lead into it, so the caller must keep it
// alive until this has finished.
boost::asio::awaitable<Result<CatalogInstallResolution>> decide_catalog_install(
    Services& services, AppState& state, const std::string& app_id, const CatalogVersions& catalog,
    std::optional<std::string> device_ios, bool restore_only)
{
    const VersionEntries& versions = catalog.versions;
    if (restore_only)
        co_return co_await resolve_restore_version(services, state, app_id, catalog, device_ios);

    if (const json* store = first_compatible_store_version(versions, device_ios)) {
        auto resolution = build_catalog_resolution(app_id, catalog.record, *store, "app_store", store_version_text);
        if (resolution)
            resolution->show_account_versions = has_other_archived_version(versions, *store);
        co_return resolution;
    }

    if (const json* store = first_store_version(versions)) {
        // The store's version needs a newer iOS than the device has.
        bool others = has_other_archived_version(versions, *store);
        if (has_archived_versions(versions)) {
            auto restore = co_await pick_restore_version(services, state, app_id, catalog, device_ios);
            if (restore.result) {
                restore.result->message = store_too_new_restore_text;
                restore.result->show_account_versions = others;
                co_return std::move(restore.result);
            }
            // The store's version would be offered only because no archived one was found.
            if (restore.unchecked)
                co_return std::move(restore.result);
        }
        auto resolution =
            build_catalog_resolution(app_id, catalog.record, *store, "app_store", store_needs_ios_text(*store));
        if (resolution)
            resolution->show_account_versions = others;
        co_return resolution;
    }

    // Reached only when the catalogue has no store version at all, so the archived purchases are
    // the only source left.
    co_return co_await resolve_restore_version(services, state, app_id, catalog, device_ios);
}

boost::asio::awaitable<std::optional<std::string>> connected_device_ios(Services& services)
{
    auto device = co_await find_connected_device(services);
    if (!device)
        co_return std::nullopt;
    co_return device->product_version;
}

// The account and id checks come before the lock, so a request that cannot succeed fails without
// waiting for other commands.
boost::asio::awaitable<Result<LockedAppSession>> lock_app_session(Services& services, AppState& state,
                                                                  const std::string& app_id)
{
    if (!co_await active_account_email(services))
        co_return fail(sign_in_first_text);
    std::string trimmed = trim_unicode(app_id);
    if (trimmed.empty())
        co_return fail(no_catalog_app_text);

    // Taken before the session is matched, so that no other holder of the lock works in between.
    // If matching fails, the guard goes out of scope and releases the lock.
    auto guard = co_await state.session_lock->lock();
    auto session = co_await ensure_session_matches_account(services, state);
    if (!session)
        co_return session.error();
    co_return LockedAppSession{std::move(guard), std::move(trimmed)};
}

boost::asio::awaitable<Result<CatalogInstallResolution>> resolve_catalog_install(Services& services, AppState& state,
                                                                                 ResolveCatalogInput input)
{
    // `locked` lives in this coroutine's frame and so guards every await below; each early return
    // releases the lock. The app_id reference points into it as well.
    auto locked = co_await lock_app_session(services, state, input.appId);
    if (!locked)
        co_return locked.error();
    const std::string& app_id = locked->app_id;
    auto catalog = co_await load_catalog_versions(services, app_id);
    if (!catalog)
        co_return catalog.error();
    auto device_ios = co_await connected_device_ios(services);
    co_return co_await decide_catalog_install(services, state, app_id, *catalog, std::move(device_ios),
                                              input.restoreOnly);
}

}  // namespace dravin
