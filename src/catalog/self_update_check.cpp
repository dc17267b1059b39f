/*
 * Fetches the vendor's update manifest and turns its JSON into a result. check_ota_update passes a
 * fetch failure to its caller, while ota_startup_check waits, consults the settings, makes the
 * same request and emits an event if an update is flagged. No version is compared here: the
 * manifest's own has_update flag decides.
 */
#include "catalog/self_update_check.h"

#include "catalog/vendor_client.h"
#include "common/version_rules.h"
#include "platform/event_sink.h"
#include "shell/record_writers.h"
#include "shell/settings_file.h"
#include "tools/device_queries.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {

UpdateCheckResult parse_update_info(const nlohmann::json& manifest)
{
    UpdateCheckResult result;
    if (!manifest.is_object())
        return result;
    result.has_update = json_flag(manifest, "has_update", false);
    result.version = text_member(manifest, "version");
    result.build = text_member(manifest, "build");
    result.download_url = text_member(manifest, "download_url");
    result.notes = text_member(manifest, "notes");
    result.mandatory = json_flag(manifest, "mandatory", false);
    return result;
}

boost::asio::awaitable<Result<UpdateCheckResult>> check_ota_update(Services& services)
{
    auto reply = co_await vendor_api_get(services, std::string("ota.php"), QueryPairs{});
    if (!reply)
        co_return reply.error();
    co_return parse_update_info(*reply);
}

boost::asio::awaitable<void> ota_startup_check(Services& services, AppState& state, std::chrono::milliseconds delay)
{
    (void)state;
    // Waiting on a timer suspends this coroutine without blocking its thread. The settings are
    // read only afterwards, so a change to auto_update made during the delay still counts.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto read_settings = [&services] { return load_settings_without_key(services); };
    auto settings = co_await on_blocking_pool(services, read_settings);
    if (!settings || !settings->auto_update)
        co_return;
    auto update = co_await check_ota_update(services);
    if (!update || !update->has_update)
        co_return;
    // Without an event sink the finding is dropped.
    if (services.events)
        services.events->emit("ota-available", ota_available_payload(*update));
}

}  // namespace dravin
