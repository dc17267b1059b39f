/*
 * Builds the state that the backend's parts share and holds the small operations on it. Each
 * member of AppState is a shared_ptr, so a copy refers to the same maps, locks and flags. A cancel
 * flag is held both by the map and by whoever registered it, so setting it through the map reaches
 * the running job directly.
 */
#include "shell/app_state.h"

#include <algorithm>
#include <cmath>

namespace dravin {

AppState make_app_state(std::shared_ptr<JobChannel> job_channel)
{
    return AppState{
        .jobs = std::make_shared<Guarded<std::map<std::string, InstallJob>>>(),
        .job_sender = std::move(job_channel),
        .session_lock = std::make_shared<AsyncMutex>(),
        .cancel_flags = std::make_shared<Guarded<std::map<std::string, CancelFlag>>>(),
        .hidden_to_tray = std::make_shared<std::atomic<bool>>(false),
        .account_cache = std::make_shared<Guarded<std::map<std::string, std::vector<nlohmann::json>>>>(),
        .app_key_cache = std::make_shared<Guarded<std::map<std::string, AccountVersionList>>>(),
        .quitting = std::make_shared<std::atomic<bool>>(false),
        .job_end_lock = std::make_shared<AsyncMutex>(),
        .cancelled_in_phase = std::make_shared<Guarded<std::map<std::string, std::string>>>(),
        .decided_endings = std::make_shared<Guarded<std::map<std::string, JobStatus>>>(),
    };
}

CancelFlag register_cancel_flag(AppState& state, const std::string& job_id)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Replaces a flag left from an earlier run of the same id, so the new run starts uncancelled.
    state.cancel_flags->with([&](auto& flags) { flags.insert_or_assign(job_id, flag); });
    return flag;
}

bool is_job_cancelled(AppState& state, const std::string& job_id)
{
    return state.cancel_flags->with([&](auto& flags) {
        auto found = flags.find(job_id);
        // An id with no registered flag counts as not cancelled.
        return found != flags.end() && found->second->load();
    });
}

void unregister_cancel_flag(AppState& state, const std::string& job_id)
{
    state.cancel_flags->with([&](auto& flags) { flags.erase(job_id); });
}

void cancel_every_job(AppState& state)
{
    // Marked before the flags are set, so a job stopped by the loop below already finds
    // is_quitting true and can tell the quit from an ordinary cancel.
    if (state.quitting)
        state.quitting->store(true);
    state.cancel_flags->with([](auto& flags) {
        for (auto& [id, flag] : flags)
            flag->store(true);
    });
}

bool is_quitting(const AppState& state)
{
    return state.quitting && state.quitting->load();
}

void clear_account_caches(AppState& state)
{
    // Never both locks at once.
    state.account_cache->with([](auto& cache) { cache.clear(); });
    state.app_key_cache->with([](auto& cache) { cache.clear(); });
}

void store_reported_percent(ProgressCells& cells, double percent)
{
    // NaN compares false both ways; it is stored as 0 like any value below the range.
    double clamped = percent >= 0 ? std::min(percent, 100.0) : 0.0;
    cells.reported_percent.with([&](double& cell) { cell = clamped; });
}

void store_max_byte_count(ProgressCells& cells, std::uint64_t byte_count)
{
    // Zero is ignored, so the cell stays empty until a real size arrives; after 500 and then 300
    // it holds 500.
    if (byte_count == 0)
        return;
    cells.largest_total_bytes.with([&](std::optional<std::uint64_t>& cell) {
        cell = cell ? std::max(*cell, byte_count) : byte_count;
    });
}

}  // namespace dravin
