/*
 * Lets a test run the real job executor against scripted steps. FakeSteps turns its public fields
 * into a JobSteps whose coroutines log the call, run a hook if one is set and then return the
 * configured answer; JobWorld supplies the services and state that the executor works on. A test
 * sets the answers, starts a task or the executor, and then looks at the call log, the job table,
 * the cache and the events. Both objects must outlive the coroutines started on them, which reach
 * back into them by pointer.
 */
#pragma once
// A scratch world for the job tests: data folder, fixed clock, recorded events, a runtime,
// the shared state, and executor steps that answer what a test asks of them.

#include "fakes/fixed_clock.h"
#include "fakes/recording_event_sink.h"
#include "fakes/scratch_world.h"
#include "jobs/job_executor.h"
#include "shell/cache_index.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dravin::testing {

namespace asio = boost::asio;

// Executor steps that log their calls and answer the configured values. Thread-safe.
class FakeSteps {
public:
    // The steps read these answers and the hooks below without taking mutex_, which guards the
    // log. Change them while no step is running, or from a hook inside the step concerned.
    Result<DeviceInfo> device = DeviceInfo{.udid = "udid-1", .product_version = "17.2"};
    std::optional<std::string> email = "user@example.com";
    std::optional<std::string> udid = "udid-1";
    Result<std::string> session = std::string("user@example.com");
    Result<std::string> download = std::string("/tmp/app.ipa");
    Result<void> install;
    Result<std::string> copy = std::string("/exports/App 1.0.ipa");
    Result<void> open;
    // When set, answers the download in place of `download`.
    std::function<Result<std::string>(const CatalogInstallInput& input)> download_for;
    // Run inside the iPhone check, the download, the install and the export copy (for
    // instance to cancel the job meanwhile); the iPhone check and the copy are told no job id,
    // as the real ones are not.
    std::function<void()> during_device;
    std::function<void(const std::string& job_id)> during_download;
    std::function<void(const std::string& job_id)> during_install;
    std::function<void()> during_copy;

    FakeSteps() = default;
    // A fresh set of answers; the log is emptied.
    void reset()
    {
        std::lock_guard lock(mutex_);
        device = DeviceInfo{.udid = "udid-1", .product_version = "17.2"};
        email = "user@example.com";
        udid = "udid-1";
        session = std::string("user@example.com");
        download = std::string("/tmp/app.ipa");
        install = Result<void>{};
        copy = std::string("/exports/App 1.0.ipa");
        open = Result<void>{};
        download_for = nullptr;
        during_device = nullptr;
        during_download = nullptr;
        during_install = nullptr;
        during_copy = nullptr;
        calls_.clear();
    }

    // Returns a copy taken under the lock, so the caller can go through it while steps go on
    // logging.
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void log(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // The lambdas hold this object and the state by pointer. A coroutine lambda's captures live in
    // the lambda, not in the coroutine frame, so the returned JobSteps must also stay alive until
    // its running steps have finished.
    JobSteps steps(AppState& state)
    {
        JobSteps steps;
        AppState* st = &state;
        steps.find_connected_device = [this]() -> StepTask<Result<DeviceInfo>> {
            log("device");
            // The hook runs before the answer is read, so it can still change what this step
            // returns.
            if (during_device)
                during_device();
            co_return device;
        };
        steps.active_account_email = [this]() -> StepTask<std::optional<std::string>> {
            log("account");
            co_return email;
        };
        // This step and the next answer without logging, so they leave no trace in calls().
        steps.cached_active_account_email = [this]() -> StepTask<std::optional<std::string>> { co_return email; };
        steps.selected_device_udid = [this]() -> StepTask<std::optional<std::string>> { co_return udid; };
        steps.ensure_session_matches_account = [this, st]() -> StepTask<Result<std::string>> {
            // Records whether the session lock was held at the time of the call, so that a test
            // can check the locking along with the order of steps.
            log(st->session_lock->is_locked() ? "session(locked)" : "session(unlocked)");
            co_return session;
        };
        steps.download_ipa = [this, st](std::string job_id, CatalogInstallInput input, double start,
                                        double end) -> StepTask<Result<std::string>> {
            // With a range from 0 to 85 this logs "download com.example.app 0-85 locked"; the
            // bounds are truncated to whole numbers.
            log("download " + input.bundle_id + " " + std::to_string(int(start)) + "-" + std::to_string(int(end)) +
                (st->session_lock->is_locked() ? " locked" : " unlocked"));
            if (during_download)
                during_download(job_id);
            // Checked after during_download, so a hook for the given input and a cancel in the
            // middle can be combined.
            if (download_for)
                co_return download_for(input);
            co_return download;
        };
        steps.install_ipa_on_device = [this, st](std::string job_id, std::string path, double start,
                                                 double end) -> StepTask<Result<void>> {
            log("install " + path + " " + std::to_string(int(start)) + "-" + std::to_string(int(end)) +
                (st->session_lock->is_locked() ? " locked" : " unlocked"));
            if (during_install)
                during_install(job_id);
            co_return install;
        };
        steps.copy_ipa_to_exports = [this](std::string path, std::string title,
                                           std::string version) -> StepTask<Result<std::string>> {
            log("copy " + path + " " + title + " " + version);
            if (during_copy)
                during_copy();
            co_return copy;
        };
        steps.open_exports_dir = [this]() -> StepTask<Result<void>> {
            log("open");
            co_return open;
        };
        steps.discard_active_session = [this](std::optional<std::string> job_account) -> StepTask<void> {
            // A missing account is logged as "discard -".
            log("discard " + job_account.value_or("-"));
            co_return;
        };
        return steps;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The clock and the sink belong to this class, and the services of the base point at them.
class JobWorld : public ScratchWorld {
public:
    JobWorld() : ScratchWorld(2, 2)
    {
        services.clock = &clock;
        services.events = &events;
    }
    // Members are destroyed before the base that provides the runtime. Stopping it here comes
    // first, while the clock and the sink still exist.
    ~JobWorld() { runtime().stop(); }

    // Starts the task without waiting; the future holds its value.
    template <class T>
    std::future<std::optional<T>> start(asio::awaitable<T> task)
    {
        // The optional gives co_spawn a default-constructible result type even when T has no
        // default constructor. The task is a parameter, not a capture, so it lives in the
        // coroutine frame after this lambda is gone. An exception from the task comes out of the
        // future's get().
        auto boxed = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return asio::co_spawn(runtime().executor(), boxed(std::move(task)), asio::use_future);
    }

    AppCache cache() { return load_app_cache(services); }
    std::optional<InstallJob> job(const std::string& id)
    {
        // The return type is spelled out because the two returns have different types. An unknown
        // id gives nullopt, and a found job is copied out.
        return state.jobs->with([&](auto& jobs) -> std::optional<InstallJob> {
            auto found = jobs.find(id);
            if (found == jobs.end())
                return std::nullopt;
            return found->second;
        });
    }
    // Takes every request waiting in the channel, without waiting for more.
    std::vector<JobRequest> drain_channel()
    {
        std::vector<JobRequest> requests;
        // try_receive calls the handler only when a request is ready and returns false otherwise,
        // which ends the loop; the work is done in the condition, so the body is empty. Requests
        // taken here no longer reach an executor.
        while (state.job_sender->try_receive([&](boost::system::error_code, JobRequest request) {
            requests.push_back(std::move(request));
        })) {
        }
        return requests;
    }

    FixedClock clock;
    RecordingEventSink events;
};

}  // namespace dravin::testing
