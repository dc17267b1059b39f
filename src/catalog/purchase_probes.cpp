/*
 * Finds out which archived versions the Apple ID holds by asking the App Store client for each
 * application's version list. probe_purchases groups entries by application, check_applications
 * runs the queries in parallel, and answer_entry turns each shared list into Held, NotHeld or
 * Unchecked per entry. Unchecked is kept apart from NotHeld so that callers can report a failed
 * check instead of denying a purchase. restore_probe_items builds the sorted list for display on
 * top of this.
 */
#include "catalog/purchase_probes.h"

#include "common/unicode_text.h"
#include "shell/keychain_passphrase.h"
#include "tools/device_queries.h"
#include "tools/ipatool_commands.h"
#include "tools/ipatool_output.h"
#include "tools/tool_messages.h"
#include "tools/tool_runner.h"
#include "tools/version_list_check.h"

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

// The pointer leads into `value` and lives as long as it does. A member that is present but null
// gives a pointer, not nullptr, which lets callers tell absent from unusable.
const json* member(const json& value, const char* key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// What an entry is looked up under: its application's key and how the client is asked.
struct ProbeQuery {
    std::string key;
    std::string bundle_id;  // trimmed
    std::optional<std::string> app_store_id;
};

// None for an entry with neither an App Store id text nor a bundle id: nothing can be asked.
std::optional<ProbeQuery> probe_query(const json& entry)
{
    // A missing, non-text or blank bundle id all become the empty string, so one test covers them.
    std::string bundle_id = trim_unicode(text_member(entry, "bundle_id").value_or(""));
    std::optional<std::string> app_store_id = text_member(entry, "app_store_id");
    if (!app_store_id && bundle_id.empty())
        return std::nullopt;
    // Built while both ids are still whole; the next line moves them away.
    std::string key = application_key(bundle_id, app_store_id);
    return ProbeQuery{.key = std::move(key), .bundle_id = std::move(bundle_id), .app_store_id = std::move(app_store_id)};
}

// The version list of one application. One that cannot even be asked for (no client, no
// passphrase, no id the client takes) holds nothing and is not kept.
asio::awaitable<VersionListCheck> check_application(Services& services, AppState& state, const ProbeQuery& query)
{
    // An empty list that counts as read: answer_entry then says NotHeld, not Unchecked, so the
    // lack of a client or passphrase does not show up as a failed check.
    const VersionListCheck holds_nothing{.end = VersionListEnd::Listed, .ids = {}, .failure_text = {}};
    // A kept list answers at once, before the client or the passphrase is needed.
    if (auto kept = kept_version_list(state, query.key))
        co_return VersionListCheck{.end = VersionListEnd::Listed, .ids = std::move(*kept), .failure_text = {}};
    auto tools = co_await resolve_app_store_tools(services);
    // A client refused for its release cannot tell what the Apple ID holds either.
    if (!tools) {
        // This refusal is told apart by its text, so old_client_text must stay the very text that
        // resolve_app_store_tools fails with.
        if (tools.error_text() == old_client_text)
            co_return VersionListCheck{.end = VersionListEnd::ClientTooOld, .ids = {}, .failure_text = old_client_text};
        co_return holds_nothing;
    }
    auto passphrase = co_await resolve_ipatool_key_on_lane(services);
    if (!passphrase)
        co_return holds_nothing;
    co_return co_await check_application_versions(services, state, tools->ipatool, std::move(*passphrase),
                                                  query.bundle_id, query.app_store_id);
}

// Starts from NotHeld, and only a list that was read can raise it to Held. Each other ending gives
// Unchecked with a text, which callers pass on as their own failure.
ProbedVersion answer_entry(json entry, const VersionListCheck& check)
{
    ProbedVersion probed{.entry = std::move(entry), .answer = ProbeAnswer::NotHeld, .failure_text = {}};
    switch (check.end) {
    case VersionListEnd::Listed:
        if (version_id_matches(probed.entry, check.ids))
            probed.answer = ProbeAnswer::Held;
        break;
    case VersionListEnd::ClientTooOld:
        probed.answer = ProbeAnswer::Unchecked;
        probed.failure_text = old_client_text;
        break;
    case VersionListEnd::SessionRace:  // met again alone, or with no other run beside it
    case VersionListEnd::Failed:
        probed.answer = ProbeAnswer::Unchecked;
        probed.failure_text = purchases_unchecked_message(check);
        break;
    }
    return probed;
}

// Checks the next application not yet taken until none is left. Each number is taken by one
// worker, so each answer cell has one writer.
asio::awaitable<void> check_worker(Services& services, AppState& state, const std::vector<ProbeQuery>& queries,
                                   std::atomic<std::size_t>& next, std::vector<VersionListCheck>& checks)
{
    // The atomic increment hands out each index once. With 3 queries and 2 workers, they take 0
    // and 1, whichever ends first takes 2, and both stop on drawing 3 and 4.
    for (std::size_t number = next++; number < queries.size(); number = next++)
        checks[number] = co_await check_application(services, state, queries[number]);
}

// The version lists of these applications, at most eight runs at once.
asio::awaitable<std::vector<VersionListCheck>> check_applications(Services& services, AppState& state,
                                                                  const std::vector<ProbeQuery>& queries)
{
    // Sized in full beforehand, since workers write to their cells while others run and the vector
    // must not reallocate.
    std::vector<VersionListCheck> checks(queries.size());
    if (queries.empty())
        co_return checks;
    auto executor = co_await asio::this_coro::executor;
    // Three applications get three workers, so no worker is started without something to do.
    std::size_t workers = std::min(queries.size(), max_parallel_probes);
    // There is room for one signal per worker, so try_send cannot fail for want of space and no
    // signal is lost.
    DoneChannel done(executor, workers);
    std::atomic<std::size_t> next{0};
    // The channel's hand-over orders every check before the reads below.
    for (std::size_t i = 0; i < workers; ++i) {
        // The workers hold references to `queries`, `next` and `checks`, which is why this
        // coroutine may not end before them. The handler signals even when a worker ended with an
        // exception, so the wait below cannot hang.
        asio::co_spawn(executor, check_worker(services, state, queries, next, checks),
                       [&done](std::exception_ptr) { done.try_send(boost::system::error_code{}); });
    }
    // Exactly one receive for each worker started; only after the last one may the checks be read
    // or the locals destroyed.
    for (std::size_t i = 0; i < workers; ++i)
        co_await done.async_receive(asio::use_awaitable);
    // A half written `account` may be another run's rewrite (a client that signs in again
    // truncates and writes it). Once the batch has ended nobody else rewrites it: the second
    // answer counts.
    if (queries.size() > 1) {
        for (std::size_t number = 0; number < queries.size(); ++number) {
            // The repeats are awaited one after another, so they do not disturb each other either.
            if (checks[number].end == VersionListEnd::SessionRace)
                checks[number] = co_await check_application(services, state, queries[number]);
        }
    }
    co_return checks;
}

}  // namespace

// An unknown compatibility counts as not compatible, which sorts such items after those known to
// fit.
bool probe_item_compatible(const RestoreProbeItem& item) { return item.device_compatible.value_or(false); }

// "  abc " gives "abc", while a text of blanks gives none, so callers need no separate test for
// empty.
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
    // A `title` that is present but not a text still hides `label`: the name then comes from the
    // record, or from the default.
    const json* chosen = title ? title : member(entry, "label");
    if (chosen && chosen->is_string())
        return chosen->get<std::string>();
    return text_member(record, "title").value_or("Приложение");
}

std::optional<std::string> entry_icon_url(const json& entry, const json& record)
{
    // The record's icon stands in only when the entry has no such member; an entry's own member
    // decides whatever it holds.
    if (member(entry, "icon_url"))
        return text_member(entry, "icon_url");
    return text_member(record, "icon_url");
}

asio::awaitable<ProbedVersion> probe_version(Services& services, AppState& state, json entry)
{
    // The query has its own copies of the ids, so moving the entry into the result later leaves it
    // intact.
    auto query = probe_query(entry);
    if (!query)
        co_return ProbedVersion{.entry = std::move(entry), .answer = ProbeAnswer::NotHeld, .failure_text = {}};
    VersionListCheck check = co_await check_application(services, state, *query);
    co_return answer_entry(std::move(entry), check);
}

// An unchecked version gives false just like one that is not held; use probe_version where the
// difference matters.
asio::awaitable<bool> probe_app_versions(Services& services, AppState& state, json entry)
{
    co_return (co_await probe_version(services, state, std::move(entry))).answer == ProbeAnswer::Held;
}

// Copies the held entries in candidate order and leaves the probe unchanged.
VersionEntries PurchasesProbe::held() const
{
    VersionEntries entries;
    for (const auto& candidate : candidates) {
        if (candidate.answer == ProbeAnswer::Held)
            entries.push_back(candidate.entry);
    }
    return entries;
}

// The pointer leads into `candidates`, so it is valid only while this probe lives and its list is
// not altered.
const ProbedVersion* PurchasesProbe::first_unchecked() const
{
    for (const auto& candidate : candidates) {
        if (candidate.answer == ProbeAnswer::Unchecked)
            return &candidate;
    }
    return nullptr;
}

// Answers come back in the sorted order of the candidates, which pick_restore_version relies on to
// take the first match. Candidates A1, A2 and B1 of two applications give queries A and B and the
// indexes 0, 0 and 1: two lists are fetched for three answers.
asio::awaitable<PurchasesProbe> probe_purchases(Services& services, AppState& state, const VersionEntries& entries,
                                                bool exclude_primary)
{
    VersionEntries candidates = archived_candidates(sort_version_entries(entries), exclude_primary, entries);
    // The candidates of one application share its one version list.
    std::vector<ProbeQuery> queries;
    // For each candidate the index of its query; none marks one that cannot be asked about.
    std::vector<std::optional<std::size_t>> query_of(candidates.size());
    for (std::size_t number = 0; number < candidates.size(); ++number) {
        auto query = probe_query(candidates[number]);
        if (!query)
            continue;
        auto same = std::find_if(queries.begin(), queries.end(), [&](const ProbeQuery& q) { return q.key == query->key; });
        // When nothing matched, the distance to the end is the index the new query is about to
        // get. It must be taken before push_back, which may invalidate the iterator.
        query_of[number] = static_cast<std::size_t>(same - queries.begin());
        if (same == queries.end())
            queries.push_back(std::move(*query));
    }
    std::vector<VersionListCheck> checks = co_await check_applications(services, state, queries);

    PurchasesProbe probe;
    for (std::size_t number = 0; number < candidates.size(); ++number) {
        if (!query_of[number]) {
            probe.candidates.push_back({.entry = std::move(candidates[number]), .answer = ProbeAnswer::NotHeld,
                                        .failure_text = {}});
            continue;
        }
        // The entry is moved but the check is only read, because later candidates may share it.
        probe.candidates.push_back(answer_entry(std::move(candidates[number]), checks[*query_of[number]]));
    }
    co_return probe;
}

asio::awaitable<VersionEntries> probe_versions_in_purchases(Services& services, AppState& state,
                                                            const VersionEntries& entries, bool exclude_primary)
{
    co_return (co_await probe_purchases(services, state, entries, exclude_primary)).held();
}

// Gives none for an entry with neither a bundle id nor an App Store id text, the same rule that
// keeps probe_query from asking about it.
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
    // Left unset unless both versions are known. An equal version fits: a device on 15.0 runs an
    // entry needing 15.0, and one on 14.8 does not.
    if (item.min_ios && device_ios && !is_blank(*device_ios))
        item.device_compatible = compare_versions(*device_ios, *item.min_ios) != std::strong_ordering::less;
    item.external_version_id = entry_external_version_id(entry);
    return item;
}

// `entries` and `record` are reached through pointers in the request, so what they point to must
// stay alive until this coroutine has finished.
asio::awaitable<Result<std::vector<RestoreProbeItem>>> restore_probe_items(Services& services, AppState& state,
                                                                           RestoreProbeRequest request)
{
    const VersionEntries& entries = *request.entries;
    PurchasesProbe probe = co_await probe_purchases(services, state, entries, request.exclude_primary);
    // A list without the versions that could not be checked would say they are not held.
    if (const ProbedVersion* unchecked = probe.first_unchecked())
        co_return fail(unchecked->failure_text);
    VersionEntries listed = probe.held();
    // Store versions are appended without a purchase check, since they do not depend on what the
    // Apple ID holds.
    if (request.include_store_versions) {
        for (auto& entry : store_candidates(sort_version_entries(entries), request.exclude_primary, entries))
            listed.push_back(std::move(entry));
    }
    std::vector<RestoreProbeItem> items;
    for (const auto& entry : listed) {
        if (auto item = restore_probe_item(*request.record, request.app_id, request.app_title, entry, request.device_ios))
            items.push_back(std::move(*item));
    }
    // Compatible items come first, then newer versions: a fitting 1.0, an unknown 3.0 and a
    // fitting 2.0 become 2.0, 1.0, 3.0. The sort is stable, so on a tie a held version stays ahead
    // of a store version.
    std::stable_sort(items.begin(), items.end(), [](const RestoreProbeItem& a, const RestoreProbeItem& b) {
        if (probe_item_compatible(a) != probe_item_compatible(b))
            return probe_item_compatible(a);
        return compare_versions(a.version, b.version) == std::strong_ordering::greater;
    });
    co_return items;
}

}  // namespace dravin
