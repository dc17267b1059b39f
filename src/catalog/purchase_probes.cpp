#include "catalog/purchase_probes.h"

#include "common/unicode_text.h"
#include "shell/keychain_passphrase.h"
#include "tools/device_queries.h"
#include "tools/ipatool_commands.h"
#include "tools/ipatool_output.h"
#include "tools/tool_messages.h"
#include "tools/tool_runner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace dravin {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

const json* member(const json& value, const char* key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<bool> cached_answer(AppState& state, const std::string& key)
{
    return state.app_key_cache->with([&key](auto& cache) -> std::optional<bool> {
        auto found = cache.find(key);
        if (found == cache.end())
            return std::nullopt;
        return found->second;
    });
}

// Probes the next candidate not yet taken until none is left. Each number is taken by
// one worker, so each answer cell has one writer.
asio::awaitable<void> probe_worker(Services& services, AppState& state, const VersionEntries& candidates,
                                   std::atomic<std::size_t>& next, std::vector<ProbeAnswer>& answers, ProbeRun run)
{
    for (std::size_t number = next++; number < candidates.size(); number = next++)
        answers[number] = co_await probe_held(services, state, candidates[number], run);
}

}  // namespace

bool probe_item_compatible(const RestoreProbeItem& item) { return item.device_compatible.value_or(false); }

std::string application_key(const std::optional<std::string>& app_store_id, const std::string& trimmed_bundle_id)
{
    if (app_store_id && !is_blank(*app_store_id))
        return *app_store_id;
    return "bundle:" + trimmed_bundle_id;
}

std::optional<std::string> trimmed_text_member(const json& value, const char* key)
{
    auto text = text_member(value, key);
    if (!text)
        return std::nullopt;
    std::string trimmed = trim_unicode(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::string entry_title(const json& entry, const json& record)
{
    const json* title = member(entry, "title");
    const json* chosen = title ? title : member(entry, "label");
    if (chosen && chosen->is_string())
        return chosen->get<std::string>();
    return text_member(record, "title").value_or("Приложение");
}

std::optional<std::string> entry_icon_url(const json& entry, const json& record)
{
    if (member(entry, "icon_url"))
        return text_member(entry, "icon_url");
    return text_member(record, "icon_url");
}

asio::awaitable<ProbeAnswer> probe_held(Services& services, AppState& state, json entry, ProbeRun run)
{
    std::string bundle_id = trim_unicode(text_member(entry, "bundle_id").value_or(""));
    std::optional<std::string> app_store_id = text_member(entry, "app_store_id");
    if (!app_store_id && bundle_id.empty())
        co_return ProbeAnswer::NotHeld;
    std::string key = application_key(app_store_id, bundle_id);
    if (auto stored = cached_answer(state, key); stored && run != ProbeRun::Again)
        co_return *stored ? ProbeAnswer::Held : ProbeAnswer::NotHeld;

    auto tools = co_await resolve_app_store_tools(services);
    // A client refused for its release cannot tell what the Apple ID holds either.
    if (!tools)
        co_return tools.error_text() == old_client_text ? ProbeAnswer::ClientTooOld : ProbeAnswer::NotHeld;
    auto passphrase = co_await resolve_ipatool_key_on_lane(services);
    if (!passphrase)
        co_return ProbeAnswer::NotHeld;
    auto args = ipatool_list_versions_args(*passphrase, bundle_id, app_store_id);
    if (!args)
        co_return ProbeAnswer::NotHeld;
    // Named first: GCC 12 destroys a temporary written inside a co_await twice.
    ToolRunRequest request{
        .path = tools->ipatool,
        .args = std::move(*args),
        .timeout = ipatool_list_versions_timeout,
        .link = std::nullopt,
        .secrets = {},
    };
    auto outcome = co_await run_tool(services, std::move(request));
    // A client too old for list-versions knows nothing of the purchases: no answer is kept.
    if (!outcome.ok() && mentions_old_client(failure_keyword_text(*outcome.failure)))
        co_return ProbeAnswer::ClientTooOld;
    if (!outcome.ok() && run == ProbeRun::BesideOthers && mentions_session_corrupt(failure_keyword_text(*outcome.failure)))
        co_return ProbeAnswer::Unsettled;
    bool found = false;
    if (outcome.ok()) {
        auto version_ids = parse_version_list(outcome.output);
        found = version_ids && version_id_matches(entry, *version_ids);
    }
    // The answer stored last wins, a false one after a failed run included.
    state.app_key_cache->with([&key, found](auto& cache) { cache[key] = found; });
    co_return found ? ProbeAnswer::Held : ProbeAnswer::NotHeld;
}

asio::awaitable<bool> probe_app_versions(Services& services, AppState& state, json entry)
{
    co_return co_await probe_held(services, state, std::move(entry)) == ProbeAnswer::Held;
}

asio::awaitable<PurchasesProbe> probe_purchases(Services& services, AppState& state, const VersionEntries& entries,
                                                bool exclude_primary)
{
    VersionEntries candidates = archived_candidates(sort_version_entries(entries), exclude_primary, entries);
    if (candidates.empty())
        co_return PurchasesProbe{};

    auto executor = co_await asio::this_coro::executor;
    std::size_t workers = std::min(candidates.size(), max_parallel_probes);
    DoneChannel done(executor, workers);
    std::atomic<std::size_t> next{0};
    std::vector<ProbeAnswer> answers(candidates.size(), ProbeAnswer::NotHeld);
    // The channel's hand-over orders every answer before the reads below.
    const ProbeRun run = workers > 1 ? ProbeRun::BesideOthers : ProbeRun::Alone;
    for (std::size_t i = 0; i < workers; ++i) {
        asio::co_spawn(executor, probe_worker(services, state, candidates, next, answers, run),
                       [&done](std::exception_ptr) { done.try_send(boost::system::error_code{}); });
    }
    for (std::size_t i = 0; i < workers; ++i)
        co_await done.async_receive(asio::use_awaitable);
    // Once the batch has ended nobody else rewrites `account`: the second answer counts.
    for (std::size_t number = 0; number < candidates.size(); ++number) {
        if (answers[number] == ProbeAnswer::Unsettled)
            answers[number] = co_await probe_held(services, state, candidates[number], ProbeRun::Again);
    }

    PurchasesProbe probe;
    for (std::size_t number = 0; number < candidates.size(); ++number) {
        if (answers[number] == ProbeAnswer::Held)
            probe.held.push_back(std::move(candidates[number]));
        probe.client_too_old = probe.client_too_old || answers[number] == ProbeAnswer::ClientTooOld;
    }
    co_return probe;
}

asio::awaitable<VersionEntries> probe_versions_in_purchases(Services& services, AppState& state,
                                                            const VersionEntries& entries, bool exclude_primary)
{
    co_return (co_await probe_purchases(services, state, entries, exclude_primary)).held;
}

std::optional<RestoreProbeItem> restore_probe_item(const json& record, const std::string& app_id,
                                                   const std::string& app_title, const json& entry,
                                                   const std::optional<std::string>& device_ios)
{
    std::string bundle_id = trim_unicode(text_member(entry, "bundle_id").value_or(""));
    auto app_store_id = text_member(entry, "app_store_id");
    if (bundle_id.empty() && !app_store_id)
        return std::nullopt;
    RestoreProbeItem item;
    item.app_id = app_id;
    item.app_title = app_title;
    item.title = entry_title(entry, record);
    item.description = trimmed_text_member(entry, "description");
    item.version = text_member(entry, "version").value_or("");
    item.bundle_id = bundle_id;
    item.app_store_id = app_store_id;
    item.min_ios = trimmed_text_member(entry, "min_ios");
    item.icon_url = entry_icon_url(entry, record);
    item.in_store = json_flag(entry, "in_store", false);
    if (item.min_ios && device_ios && !is_blank(*device_ios))
        item.device_compatible = compare_versions(*device_ios, *item.min_ios) != std::strong_ordering::less;
    item.external_version_id = entry_external_version_id(entry);
    return item;
}

asio::awaitable<Result<std::vector<RestoreProbeItem>>> restore_probe_items(Services& services, AppState& state,
                                                                           RestoreProbeRequest request)
{
    const VersionEntries& entries = *request.entries;
    PurchasesProbe probe = co_await probe_purchases(services, state, entries, request.exclude_primary);
    // A client that cannot list versions would make every purchase look missing.
    if (probe.client_too_old)
        co_return fail(old_client_text);
    VersionEntries listed = std::move(probe.held);
    if (request.include_store_versions) {
        for (auto& entry : store_candidates(sort_version_entries(entries), request.exclude_primary, entries))
            listed.push_back(std::move(entry));
    }
    std::vector<RestoreProbeItem> items;
    for (const auto& entry : listed) {
        if (auto item = restore_probe_item(*request.record, request.app_id, request.app_title, entry, request.device_ios))
            items.push_back(std::move(*item));
    }
    std::stable_sort(items.begin(), items.end(), [](const RestoreProbeItem& a, const RestoreProbeItem& b) {
        if (probe_item_compatible(a) != probe_item_compatible(b))
            return probe_item_compatible(a);
        return compare_versions(a.version, b.version) == std::strong_ordering::greater;
    });
    co_return items;
}

}  // namespace dravin
