#pragma once
// The four background tasks that start once the window exists. Their bodies come from the
// jobs and catalog libraries; make_background_tasks is the one place that knows them.

#include "catalog/app_update_watcher.h"
#include "catalog/self_update_check.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace dravin {

struct BackgroundTasks {
    using ChannelTask = std::function<boost::asio::awaitable<void>(Services&, AppState&, std::shared_ptr<JobChannel>)>;
    using Task = std::function<boost::asio::awaitable<void>(Services&, AppState&)>;

    // At once, with a sending end of the job channel.
    ChannelTask resume_pending_jobs;
    // At once, with the receiving end of the job channel (its only receiver).
    ChannelTask run_job_executor;
    // First pass 15 s after start, then 600 s after each pass.
    Task app_update_watcher;
    // Once, 3 s after start, when auto_update is on.
    Task ota_startup_check;
};

// Empty slots start nothing. The watcher's periods can be shortened for tests.
BackgroundTasks make_background_tasks(WatcherPeriods watcher_periods = {},
                                      std::chrono::milliseconds ota_delay = ota_startup_delay);

// Starts the tasks on the runtime in the order above; nobody awaits them.
void start_background_tasks(const BackgroundTasks& tasks, Services& services, AppState& state,
                            std::shared_ptr<JobChannel> job_channel);

}  // namespace dravin
