#include "tools/version_list_check.h"

#include "common/unicode_text.h"
#include "tools/ipatool_commands.h"
#include "tools/ipatool_output.h"
#include "tools/tool_messages.h"

#include <variant>

namespace dravin {
namespace {

// A kept list, the run under way, or a run of our own, locked before anyone can see it.
struct Lookup {
    std::optional<std::vector<std::string>> kept;
    std::shared_ptr<VersionListRun> running;
    std::optional<AsyncMutex::Guard> ours;
};

Lookup look_up_or_start(AppState& state, const std::string& key)
{
    return state.app_key_cache->with([&key](auto& cache) {
        Lookup lookup;
        auto found = cache.find(key);
        if (found != cache.end()) {
            if (auto* ids = std::get_if<std::vector<std::string>>(&found->second))
                lookup.kept = *ids;
            else
                lookup.running = std::get<std::shared_ptr<VersionListRun>>(found->second);
            return lookup;
        }
        lookup.running = std::make_shared<VersionListRun>();
        lookup.ours = lookup.running->running.try_lock();
        cache.emplace(key, lookup.running);
        return lookup;
    });
}

// The run's place in the cache goes to its list, or back to nothing; unless the cache was
// emptied meanwhile (a sign-out or a switch), when what it found belongs to no Apple ID.
void settle(AppState& state, const std::string& key, const std::shared_ptr<VersionListRun>& run)
{
    state.app_key_cache->with([&](auto& cache) {
        auto found = cache.find(key);
        auto* held = found == cache.end() ? nullptr : std::get_if<std::shared_ptr<VersionListRun>>(&found->second);
        if (!held || *held != run)
            return;
        if (run->check.listed())
            found->second = run->check.ids;
        else
            cache.erase(found);
    });
}

}  // namespace

std::string purchases_unchecked_message(const VersionListCheck& check)
{
    if (check.failure_text.empty())
        return purchases_unchecked_text;
    return std::string(purchases_unchecked_text) + " " + check.failure_text;
}

VersionListCheck read_version_list_run(const ToolOutcome& outcome)
{
    VersionListCheck check;
    if (!outcome.ok()) {
        const ToolFailure& failure = *outcome.failure;
        std::string said = failure_keyword_text(failure);
        check.failure_text = failure.text;
        if (mentions_old_client(said))
            check.end = VersionListEnd::ClientTooOld;
        else if (to_lower_ascii(said).find("license is required") != std::string::npos)
            check.end = VersionListEnd::Listed;
        else if (mentions_session_corrupt(said))
            check.end = VersionListEnd::SessionRace;
        else
            check.end = VersionListEnd::Failed;
        if (check.listed())
            check.failure_text.clear();
        return check;
    }
    if (auto ids = parse_version_list(outcome.output)) {
        check.end = VersionListEnd::Listed;
        check.ids = std::move(*ids);
        return check;
    }
    check.failure_text = tool_no_output_text;
    return check;
}

std::optional<std::vector<std::string>> kept_version_list(AppState& state, const std::string& key)
{
    return state.app_key_cache->with([&key](auto& cache) -> std::optional<std::vector<std::string>> {
        auto found = cache.find(key);
        if (found == cache.end())
            return std::nullopt;
        if (auto* ids = std::get_if<std::vector<std::string>>(&found->second))
            return *ids;
        return std::nullopt;
    });
}

boost::asio::awaitable<VersionListCheck> check_version_list(Services& services, AppState& state, std::string key,
                                                            ToolRunRequest request)
{
    Lookup lookup = look_up_or_start(state, key);
    if (lookup.kept)
        co_return VersionListCheck{.end = VersionListEnd::Listed, .ids = std::move(*lookup.kept), .failure_text = {}};
    std::shared_ptr<VersionListRun> run = lookup.running;
    if (!lookup.ours) {
        // The owner holds the lock from before the run is visible until its end is written.
        auto guard = co_await run->running.lock();
        co_return run->check;
    }
    AsyncMutex::Guard guard = std::move(*lookup.ours);
    // Ends before the guard does (locals end in reverse order), also when the run ends by an
    // exception: once the waiters read the run's end, the cache holds its list or nothing.
    struct Settle {
        AppState& state;
        const std::string& key;
        const std::shared_ptr<VersionListRun>& run;
        ~Settle() { settle(state, key, run); }
    } settle_at_end{state, key, run};
    auto outcome = co_await run_tool(services, std::move(request));
    run->check = read_version_list_run(outcome);
    co_return run->check;
}

boost::asio::awaitable<VersionListCheck> check_application_versions(Services& services, AppState& state,
                                                                    std::string ipatool, std::string passphrase,
                                                                    std::string bundle_id,
                                                                    std::optional<std::string> app_store_id)
{
    auto args = ipatool_list_versions_args(passphrase, bundle_id, app_store_id);
    if (!args)
        co_return VersionListCheck{.end = VersionListEnd::Listed, .ids = {}, .failure_text = {}};
    // Named first: GCC 12 destroys a temporary written inside a co_await twice.
    ToolRunRequest request{
        .path = std::move(ipatool),
        .args = std::move(*args),
        .timeout = ipatool_list_versions_timeout,
        .link = std::nullopt,
        .secrets = {},
    };
    co_return co_await check_version_list(services, state, application_key(bundle_id, app_store_id),
                                          std::move(request));
}

}  // namespace dravin
