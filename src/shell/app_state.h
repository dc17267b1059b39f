#pragma once
// The one state object of the backend, created once at start and living until the end.

#include "runtime/async_mutex.h"
#include "runtime/bounded_channel.h"
#include "shell/records.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dravin {

// A value behind a blocking mutex, reachable only while the lock is held.
template <class Value>
class Guarded {
public:
    template <class Function>
    decltype(auto) with(Function&& function)
    {
        std::lock_guard lock(mutex_);
        return function(value_);
    }

private:
    std::mutex mutex_;
    Value value_{};
};

// One "list-versions" run of the App Store client under way (tools/version_list_check.h).
struct VersionListRun;
// What app_key_cache holds for an application: the external version ids of the Apple ID's
// version list, or the run that is asking for them.
using AccountVersionList = std::variant<std::vector<std::string>, std::shared_ptr<VersionListRun>>;

inline constexpr std::size_t job_channel_capacity = 64;
using JobChannel = BoundedChannel<JobRequest>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
    // Held only for work in memory (never across an await), so the close handler can
    // take it on the main thread.
    std::shared_ptr<Guarded<std::map<std::string, InstallJob>>> jobs;
    std::shared_ptr<JobChannel> job_sender;
    std::shared_ptr<AsyncMutex> session_lock;
    std::shared_ptr<Guarded<std::map<std::string, CancelFlag>>> cancel_flags;
    std::shared_ptr<std::atomic<bool>> hidden_to_tray;
    std::shared_ptr<Guarded<std::map<std::string, std::vector<nlohmann::json>>>> account_cache;
    // By application key; emptied with account_cache.
    std::shared_ptr<Guarded<std::map<std::string, AccountVersionList>>> app_key_cache;
    // Set once the program is quitting: a job stopped by the quit is not ended, so its
    // pending record brings it back at the next start.
    std::shared_ptr<std::atomic<bool>> quitting;
    // Held by the executor from a job's final save to its final event, and by
    // cancel_install_job from its save to its event, so a cancel's event never arrives after
    // the executor's final one. Asynchronous: its holders wait on the blocking pool.
    std::shared_ptr<AsyncMutex> job_end_lock;
    // The phase each job was in when cancel_install_job marked it, until its run ends: a
    // step that ignores the flag and then fails ends the job in that phase.
    std::shared_ptr<Guarded<std::map<std::string, std::string>>> cancelled_in_phase;
    // The end a run has come to, from the moment its steps are over, or a cancel has been
    // accepted for it (its event and answer follow), until its final event; written under the `jobs` lock. A cancel that
    // finds an end other than cancelled here came too late; a run that finds a cancel's end
    // here ends cancelled.
    std::shared_ptr<Guarded<std::map<std::string, JobStatus>>> decided_endings;
};

// Builds the state around the job channel that main created.
AppState make_app_state(std::shared_ptr<JobChannel> job_channel);

CancelFlag register_cancel_flag(AppState& state, const std::string& job_id);
bool is_job_cancelled(AppState& state, const std::string& job_id);
void unregister_cancel_flag(AppState& state, const std::string& job_id);
// Sets every registered cancel flag (on quit: each running tool is then killed), after
// marking the state as quitting.
void cancel_every_job(AppState& state);
bool is_quitting(const AppState& state);
void clear_account_caches(AppState& state);

// The two progress cells a tool run shares with the job it works for.
struct ProgressCells {
    Guarded<double> reported_percent;
    Guarded<std::optional<std::uint64_t>> largest_total_bytes;
};

void store_reported_percent(ProgressCells& cells, double percent);
void store_max_byte_count(ProgressCells& cells, std::uint64_t byte_count);

}  // namespace dravin
