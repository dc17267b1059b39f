/*
 * Copies the job table inside its lock and sorts the copy afterwards, so the lock is held for the
 * copying alone.
 */
#include "jobs/job_list.h"

#include "jobs/job_records.h"

namespace dravin {

boost::asio::awaitable<Result<std::vector<InstallJob>>> list_install_jobs(AppState& state)
{
    auto copies = state.jobs->with([](const std::map<std::string, InstallJob>& jobs) {
        std::vector<InstallJob> list;
        list.reserve(jobs.size());
        for (const auto& [id, job] : jobs)
            list.push_back(job);
        return list;
    });
    co_return sorted_newest_first(std::move(copies));
}

}  // namespace dravin
