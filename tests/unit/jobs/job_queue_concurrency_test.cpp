// 200 jobs enqueued, cancelled and retried from several threads while the executor runs:
// afterwards the job table, the pending records and the history agree. Also run under
// ThreadSanitizer.

#include "jobs/cancel_retry.h"
#include "jobs/enqueue_commands.h"
#include "jobs/job_executor.h"
#include "jobs/job_list.h"
#include "unit/jobs/job_world.h"

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace dravin {
namespace {

using testing::FakeSteps;
using testing::JobWorld;

constexpr int thread_count = 4;
constexpr int jobs_per_thread = 50;

TEST(JobQueueConcurrency, EnqueueCancelAndRetryFromSeveralThreads)
{
    JobWorld world;
    FakeSteps steps;
    // Jobs of "fail." bundles fail their first run; a retry then succeeds.
    std::mutex attempts_mutex;
    std::map<std::string, int> attempts;
    steps.download_for = [&](const CatalogInstallInput& input) -> Result<std::string> {
        std::lock_guard lock(attempts_mutex);
        if (input.bundle_id.starts_with("fail.") && attempts[input.bundle_id]++ == 0)
            return fail("Приложение не найдено в покупках этого Apple ID.");
        return std::string("/tmp/app.ipa");
    };
    auto loop = asio::co_spawn(world.runtime().executor(),
                               run_job_executor(world.services, world.state, world.state.job_sender,
                                                steps.steps(world.state)),
                               asio::use_future);

    std::atomic<int> retries_accepted{0};
    std::atomic<int> cancels_accepted{0};
    auto cancel = [&](const std::string& id) {
        if (world.await(cancel_install_job(world.services, world.state, id)).ok())
            ++cancels_accepted;
    };
    std::vector<std::thread> threads;
    std::mutex ids_mutex;
    std::vector<std::string> all_ids;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            std::vector<std::string> mine;
            for (int i = 0; i < jobs_per_thread; ++i) {
                std::string bundle = (i % 3 == 0 ? "fail." : "ok.") + std::to_string(t) + "." + std::to_string(i);
                CatalogInstallInput input{.title = bundle, .bundle_id = bundle, .in_store = true};
                auto id = world.await(enqueue_catalog_install(world.services, world.state, input));
                ASSERT_TRUE(id.ok()) << id.error_text();
                mine.push_back(*id);
                if (random() % 5 == 0)
                    cancel(*id);
                // Retry and cancel at random someone's earlier jobs, whatever their state.
                const std::string& other = mine[random() % mine.size()];
                if (random() % 2 == 0) {
                    if (world.await(retry_install_job(world.services, world.state, other)).ok())
                        ++retries_accepted;
                } else if (random() % 4 == 0) {
                    cancel(other);
                }
            }
            // Until every job of this thread is final, retry the failed ones.
            for (;;) {
                bool active = false;
                for (const auto& id : mine) {
                    auto job = world.job(id);
                    if (is_active(job->status))
                        active = true;
                    else if (job->status == JobStatus::Failed &&
                             world.await(retry_install_job(world.services, world.state, id)).ok()) {
                        ++retries_accepted;
                        active = true;
                    }
                }
                if (!active)
                    break;
                std::this_thread::yield();
            }
            std::lock_guard lock(ids_mutex);
            all_ids.insert(all_ids.end(), mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads)
        thread.join();
    world.state.job_sender->close();
    loop.get();

    ASSERT_EQ(all_ids.size(), std::size_t(thread_count * jobs_per_thread));
    auto jobs = *world.await(list_install_jobs(world.state));
    ASSERT_EQ(jobs.size(), all_ids.size());
    auto cache = world.cache();
    EXPECT_TRUE(cache.pending_jobs.empty());
    std::map<std::string, std::string> history;
    for (const auto& entry : cache.action_history)
        EXPECT_TRUE(history.emplace(entry.id, entry.status).second) << "two entries for " << entry.id;
    EXPECT_EQ(history.size(), jobs.size());
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.id);
        EXPECT_FALSE(is_active(job.status));
        EXPECT_NE(job.status, JobStatus::Failed);  // every failure was retried until it passed
        EXPECT_EQ(history[job.id], job_status_text(job.status));
    }
    EXPECT_TRUE(world.state.cancel_flags->with([](auto& flags) { return flags.empty(); }));

    // Each request the queue accepted ended once: the final events are the executor's endings
    // plus the events of the accepted cancels, less those that found the job ended already.
    // Whatever the order, a job's last event is the executor's final one, as the table says.
    int finals = 0;
    std::map<std::string, nlohmann::json> last_event;
    for (const auto& event : world.events.payloads("install-progress")) {
        std::string status = event["status"];
        finals += status == "done" || status == "failed" || status == "cancelled";
        last_event[event["job_id"]] = event;
    }
    const int endings = int(jobs.size()) + retries_accepted.load();
    EXPECT_LE(finals - cancels_accepted.load(), endings);
    EXPECT_GE(finals, endings);
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.id);
        EXPECT_EQ(last_event[job.id]["status"], job_status_text(job.status));
        EXPECT_EQ(last_event[job.id]["message"], job.message);
        EXPECT_EQ(last_event[job.id]["phase"], job.phase);
    }
}

}  // namespace
}  // namespace dravin
