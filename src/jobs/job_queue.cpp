/*
 * Enters a new job in a fixed order: cancel flag, pending record, table entry, channel request.
 * Only a failed record write is undone, by removing the flag. The request goes last, so the
 * executor finds the job in the table when it receives it.
 */
#include "jobs/job_queue.h"

#include "jobs/job_records.h"
#include "shell/cache_index.h"
#include "tools/device_queries.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {

namespace asio = boost::asio;

asio::awaitable<bool> send_job_request(AppState& state, JobRequest request)
{
    // A closed channel comes back as an error value, not an exception, and becomes false.
    auto [error] = co_await state.job_sender->async_send(boost::system::error_code{}, std::move(request),
                                                         asio::as_tuple(asio::use_awaitable));
    co_return !error;
}

asio::awaitable<Result<std::string>> queue_new_job(Services& services, AppState& state, InstallJob job,
                                                   std::string closed_text)
{
    // The params are copied, because the job keeps its own for the record and the table.
    JobRequest request{.job_id = job.id, .params = *job.params};
    register_cancel_flag(state, job.id);
    PendingJobRecord record = pending_record_of(job);
    auto recorded = co_await on_blocking_pool(services, [&services, &record] { return add_pending_job(services, record); });
    // A job that would not come back after a restart is not queued at all.
    if (!recorded) {
        unregister_cancel_flag(state, job.id);
        co_return recorded.error();
    }
    std::string id = job.id;
    state.jobs->with([&job](auto& jobs) { jobs.insert_or_assign(job.id, std::move(job)); });
    if (!co_await send_job_request(state, std::move(request)))
        co_return fail(std::move(closed_text));
    co_return id;
}

}  // namespace dravin
