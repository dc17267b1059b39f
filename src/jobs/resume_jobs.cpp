#include "jobs/resume_jobs.h"

#include "jobs/job_records.h"
#include "shell/cache_index.h"
#include "tools/device_queries.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {

namespace asio = boost::asio;

InstallJob resumed_job(const PendingJobRecord& record)
{
    return queued_job(record.id, record.title, record.subtitle, resumed_message, record.created_at, record.kind,
                      params_of_record(record));
}

asio::awaitable<void> resume_pending_jobs(Services& services, AppState& state, std::shared_ptr<JobChannel> sender)
{
    AppCache cache = co_await on_blocking_pool(services, [&services] { return load_app_cache(services); });
    for (const PendingJobRecord& record : cache.pending_jobs) {
        InstallJob job = resumed_job(record);
        std::optional<JobParams> params = job.params;
        // The flag before the job is listed, so a cancel of the listed job reaches the executor.
        register_cancel_flag(state, record.id);
        state.jobs->with([&job](auto& jobs) { jobs.insert_or_assign(job.id, std::move(job)); });
        if (!params)
            continue;
        // A closed channel leaves the job queued; the next record is tried all the same.
        // Named first: GCC 12 mishandles a temporary built inside the co_await expression.
        JobRequest request{record.id, std::move(*params)};
        (void)co_await sender->async_send(boost::system::error_code{}, std::move(request),
                                          asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace dravin
