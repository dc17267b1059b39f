/*
 * Compares the catalogue with the applications on the device and sends an event for each newer
 * store version. The endless loop waits, runs one pass and turns a failed result or an exception
 * into a status event. A pass loads the catalogue, stores its ids if they changed, lists the
 * device's applications, then loads each item's record in turn. The set of announced pairs belongs
 * to the loop and is handed to every pass, which keeps a version from being announced twice in one
 * run.
 */
#include "catalog/app_update_watcher.h"

#include "catalog/catalog_loading.h"
#include "catalog/purchase_probes.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "platform/event_sink.h"
#include "runtime/runtime.h"
#include "shell/cache_index.h"
#include "shell/record_writers.h"
#include "tools/device_queries.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <re2/re2.h>

#include <map>
#include <optional>

namespace dravin {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

void emit(Services& services, std::string_view event, std::string payload)
{
    // A page that cannot take the event changes nothing here.
    if (services.events)
        services.events->emit(event, std::move(payload));
}

// The title comes from the record when it has one as text, otherwise from the catalogue item. An
// empty app_store_id or min_ios becomes no value. in_store is fixed to true because the pass drops
// records that are not in the store before calling this.
AppUpdateFound update_payload(const json& item, const json& record, std::string app_id, std::string bundle_id,
                              std::string installed, std::string remote)
{
    auto non_empty = [](std::string text) -> std::optional<std::string> {
        if (text.empty())
            return std::nullopt;
        return text;
    };
    AppUpdateFound found;
    found.app_id = std::move(app_id);
    found.title = text_member(record, "title").value_or(catalog_app_title(item));
    found.bundle_id = std::move(bundle_id);
    found.installed_version = std::move(installed);
    found.remote_version = std::move(remote);
    found.in_store = true;
    found.app_store_id = non_empty(latest_version_field(record, "app_store_id"));
    found.min_ios = non_empty(latest_version_field(record, "min_ios"));
    return found;
}

}  // namespace

bool is_version_text(std::string_view text)
{
    // Compiled once, on the first call. FullMatch needs the whole trimmed text to fit:
    // "1.2.3-beta.1" passes, while "v1.2", "1..2" and an empty text do not.
    static const RE2 pattern(R"(\p{Nd}+(?:\.\p{Nd}+)*(?:[-+][A-Za-z0-9.]+)?)");
    return RE2::FullMatch(trim_unicode(text), pattern);
}

boost::asio::awaitable<Result<void>> run_watcher_pass(Services& services, AnnouncedUpdates& announced)
{
    auto items = co_await load_catalog_apps(services);
    if (!items)
        co_return items.error();

    auto read_cache = [&services] { return load_app_cache(services); };
    AppCache cache = co_await on_blocking_pool(services, read_cache);
    std::set<std::string> known(cache.known_app_ids.begin(), cache.known_app_ids.end());
    std::set<std::string> current;
    for (const auto& item : *items) {
        if (auto id = catalog_item_id(item))
            current.insert(*id);
    }
    // Sets are compared, so a new order or repeated ids in the cache cause no write. This happens
    // before the device is asked, so the ids are kept even if listing its applications then fails.
    if (known != current) {
        auto write_ids = [&services, &current] { update_known_app_ids(services, current); };
        co_await on_blocking_pool(services, write_ids);
    }

    auto apps = co_await list_device_apps(services);
    if (!apps)
        co_return apps.error();
    // An application without a version stays in the map with no value; below it becomes an empty
    // text, fails is_version_text and is skipped.
    std::map<std::string, std::optional<std::string>> installed;
    for (const auto& app : *apps)
        installed[app.bundle_id] = app.version;

    for (const auto& item : *items) {
        auto app_id = catalog_item_id(item);
        // The active filter only asks that "id" exists, so an id such as null or -1 gets this far
        // and ends the pass. Events already sent for earlier items stand.
        if (!app_id)
            co_return fail(catalog_item_without_id_text);
        auto record = co_await load_catalog_app(services, *app_id);
        if (!record)
            co_return record.error();
        // The record's own flag, false if missing, is the fallback for the latest version's flag.
        bool record_in_store = json_flag(*record, "in_store", false);
        if (!latest_version_flag(*record, "in_store", record_in_store))
            continue;
        std::string bundle_id = latest_version_field(*record, "bundle_id");
        if (bundle_id.empty())
            continue;
        std::string remote = trim_unicode(text_member(*record, "version").value_or(""));
        if (!is_version_text(remote))
            continue;
        auto on_device = installed.find(bundle_id);
        if (on_device == installed.end())
            continue;
        std::string local = trim_unicode(on_device->second.value_or(""));
        if (!is_version_text(local))
            continue;
        if (compare_versions(remote, local) != std::strong_ordering::greater)
            continue;
        // emplace reports false for a pair already in the set. After 1.2 was announced, 1.2 is
        // skipped in later passes, but 1.3 is a new pair and goes out.
        if (!announced.emplace(bundle_id, remote).second)
            continue;
        emit(services, "app-update-found",
             to_json_text(update_payload(item, *record, *app_id, bundle_id, std::move(local), remote)));
    }
    co_return Result<void>{};
}

boost::asio::awaitable<void> app_update_watcher(Services& services, AppState& state, WatcherPeriods periods)
{
    (void)state;  // the watcher takes no lock and reads no shared member
    AnnouncedUpdates announced;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(periods.first_pass);
    co_await timer.async_wait(asio::use_awaitable);
    for (;;) {
        std::optional<std::string> failure;
        try {
            auto pass = co_await run_watcher_pass(services, announced);
            if (!pass)
                failure = pass.error_text();
        } catch (...) {
            // A pass that breaks is reported like a failed one; the loop goes on.
            failure = exception_text(std::current_exception());
        }
        if (failure)
            emit(services, "background-status", background_status_payload(*failure));
        // Set only after the pass has ended, so passes never overlap: with the default 600 s, a
        // pass of 40 s puts the starts 640 s apart.
        timer.expires_after(periods.between_passes);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace dravin
