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
        // A job queued in this run before the file was read is listed and in the channel
        // already: listing and sending it again would reset it and run it twice.
        bool resumed = state.jobs->with([&](auto& jobs) {
            if (jobs.contains(record.id))
                return false;
            // The flag before the job is listed, so a cancel of the listed job reaches the
            // executor. Lock order: jobs, then cancel_flags.
            register_cancel_flag(state, record.id);
            jobs.emplace(record.id, std::move(job));
            return true;
        });
        if (!resumed || !params)
            continue;
        // A closed channel leaves the job queued; the next record is tried all the same.
        // Named first: GCC 12 mishandles a temporary built inside the co_await expression.
        JobRequest request{record.id, std::move(*params)};
        (void)co_await sender->async_send(boost::system::error_code{}, std::move(request),
                                          asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace dravin
