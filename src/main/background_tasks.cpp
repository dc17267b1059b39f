/*
 * Wires the background tasks to their real bodies, then launches whichever slots are filled.
 * Building the table starts nothing, so a caller can replace or empty a slot before launch. The
 * launched coroutines keep references to the services and the state, which must therefore outlive
 * them, and the runtime must be set in the services beforehand.
 */
#include "main/background_tasks.h"

#include "jobs/job_executor.h"
#include "jobs/resume_jobs.h"
#include "runtime/runtime.h"

namespace dravin {

BackgroundTasks make_background_tasks(WatcherPeriods watcher_periods, std::chrono::milliseconds ota_delay)
{
    BackgroundTasks tasks;
    tasks.resume_pending_jobs = [](Services& services, AppState& state, std::shared_ptr<JobChannel> sender) {
        return resume_pending_jobs(services, state, std::move(sender));
    };
    tasks.run_job_executor = [](Services& services, AppState& state, std::shared_ptr<JobChannel> receiver) {
        // The executor gets its steps here, bound to the same services and state that it runs
        // with.
        return run_job_executor(services, state, std::move(receiver), real_job_steps(services, state));
    };
    tasks.app_update_watcher = [watcher_periods](Services& services, AppState& state) {
        return app_update_watcher(services, state, watcher_periods);
    };
    tasks.ota_startup_check = [ota_delay](Services& services, AppState& state) {
        return ota_startup_check(services, state, ota_delay);
    };
    return tasks;
}

void start_background_tasks(const BackgroundTasks& tasks, Services& services, AppState& state,
                            std::shared_ptr<JobChannel> job_channel)
{
    auto executor = services.runtime->executor();
    // A task that dies of an exception ends alone; the program goes on.
    if (tasks.resume_pending_jobs)
        spawn_detached(executor, tasks.resume_pending_jobs(services, state, job_channel));
    // Shares its channel with the resuming task: the requests sent there are received here, so
    // without this task resumed jobs would stay queued.
    if (tasks.run_job_executor)
        spawn_detached(executor, tasks.run_job_executor(services, state, job_channel));
    if (tasks.app_update_watcher)
        spawn_detached(executor, tasks.app_update_watcher(services, state));
    if (tasks.ota_startup_check)
        spawn_detached(executor, tasks.ota_startup_check(services, state));
}

}  // namespace dravin
