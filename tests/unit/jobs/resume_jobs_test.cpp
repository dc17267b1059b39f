/*
 * Checks how the pending records of cache.json become rows in the job table and requests in the
 * channel at start-up. Apart from the empty case, a test first stores records, sets up any rows,
 * flags or channel state that should exist beforehand, and only then awaits resume_pending_jobs.
 * It then compares the table with the channel, since a record may be listed without being sent.
 * Cancelling afterwards shows whether each job has a working flag.
 */
#include "jobs/cancel_retry.h"
#include "jobs/job_list.h"
#include "jobs/resume_jobs.h"
#include "unit/jobs/job_world.h"

namespace dravin {
namespace {

using testing::JobWorld;

// The two switches fill the parameter fields whatever the kind is, so a record can be made whose
// parameters do not fit it. No test here creates the local path, so resuming does not depend on
// the file being there.
PendingJobRecord record(std::string id, std::string kind, bool catalog, bool local, std::uint64_t created_at)
{
    PendingJobRecord r{.id = std::move(id), .kind = std::move(kind), .title = "T", .subtitle = "S",
                       .created_at = created_at};
    if (catalog)
        r.catalog_input = CatalogInstallInput{.title = "T", .bundle_id = "com.example.t", .in_store = true};
    if (local)
        r.local_path = "/x/Game.ipa";
    return r;
}

TEST(ResumePendingJobs, NothingToResume)
{
    JobWorld world;
    world.await_void(resume_pending_jobs(world.services, world.state, world.state.job_sender));
    EXPECT_TRUE(world.await(list_install_jobs(world.state))->empty());
    EXPECT_TRUE(world.drain_channel().empty());
}

TEST(ResumePendingJobs, RecordsBecomeQueuedJobsAndTheRunnableOnesAreSent)
{
    JobWorld world;
    // "a" has its catalog input and "c" needs none, so both run. "b" is an export without catalog
    // input, and its local path is no substitute. "d" has both inputs, and the local one wins. "e"
    // has both too, but kinds are matched with case, so "Install" is unknown. The times fall from
    // 30 to 4 while "a", "c", "d" are sent in that order: the record order counts, not the age.
    const std::vector<PendingJobRecord> records = {
        record("a", "install", true, false, 30),
        record("b", "export", false, true, 20),
        record("c", "open_exports", false, false, 10),
        record("d", "install", true, true, 5),
        record("e", "Install", true, true, 4),
    };
    for (const auto& r : records)
        EXPECT_TRUE(add_pending_job(world.services, r));
    world.await_void(resume_pending_jobs(world.services, world.state, world.state.job_sender));

    for (const auto& r : records) {
        SCOPED_TRACE(r.id);
        auto job = world.job(r.id);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->status, JobStatus::Queued);
        EXPECT_EQ(job->phase, "queue");
        EXPECT_EQ(job->message, "Возобновление после перезапуска…");
        EXPECT_EQ(job->created_at, r.created_at);
        EXPECT_EQ(job->title, "T");
        EXPECT_EQ(job->kind, r.kind);
    }
    // Being retryable follows from the kind alone: "b" is an export and has it even without
    // parameters, "c" and "e" do not.
    EXPECT_TRUE(world.job("b")->retryable);
    EXPECT_FALSE(world.job("b")->params);
    EXPECT_FALSE(world.job("c")->retryable);
    EXPECT_FALSE(world.job("e")->retryable);

    auto requests = world.drain_channel();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].job_id, "a");
    EXPECT_TRUE(std::holds_alternative<CatalogInstall>(requests[0].params));
    EXPECT_EQ(requests[1].job_id, "c");
    EXPECT_EQ(requests[2].job_id, "d");
    EXPECT_TRUE(std::holds_alternative<LocalInstall>(requests[2].params));
    // Nothing is written; the export without input keeps its record until cancelled.
    EXPECT_EQ(world.cache().pending_jobs, records);

    // Each resumed job has its flag, so a cancel is seen by the executor.
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, "a")).ok());
    EXPECT_TRUE(is_job_cancelled(world.state, "a"));
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, "b")).ok());
    // Both cancels removed their records, including that of "b", which was never sent: 5 - 2 = 3
    // remain.
    EXPECT_EQ(world.cache().pending_jobs.size(), records.size() - 2);
}

// The page may queue jobs before the start-up resume has read cache.json, whose pending
// records then hold them too.
TEST(ResumePendingJobs, JobsQueuedBeforeTheFileWasReadAreLeftAsTheyAre)
{
    JobWorld world;
    // Three records are pending, but only "earlier" has no row in the table yet, so it is the only
    // one the resume may act on.
    EXPECT_TRUE(add_pending_job(world.services, record("running", "install", true, false, 1)));
    EXPECT_TRUE(add_pending_job(world.services, record("cancelled", "install", true, false, 2)));
    EXPECT_TRUE(add_pending_job(world.services, record("earlier", "install", true, false, 3)));
    InstallJob running = resumed_job(record("running", "install", true, false, 1));
    running.status = JobStatus::Running;
    running.message = "Установка на iPhone";
    InstallJob cancelled = resumed_job(record("cancelled", "install", true, false, 2));
    cancelled.status = JobStatus::Cancelled;
    // Registered before the resume and kept by the test, as a run in progress would keep it.
    auto running_flag = register_cancel_flag(world.state, "running");
    world.state.jobs->with([&](auto& jobs) {
        jobs.emplace("running", running);
        jobs.emplace("cancelled", cancelled);
    });

    world.await_void(resume_pending_jobs(world.services, world.state, world.state.job_sender));

    EXPECT_EQ(world.job("running")->status, JobStatus::Running);
    EXPECT_EQ(world.job("running")->message, "Установка на iPhone");
    EXPECT_EQ(world.job("cancelled")->status, JobStatus::Cancelled);
    EXPECT_EQ(world.job("earlier")->status, JobStatus::Queued);
    auto requests = world.drain_channel();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].job_id, "earlier");
    // The running job's flag is still the one its run watches.
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, "running")).ok());
    // Read through the pointer from before the resume. Had the resume registered a new flag for
    // this id, the cancel would set that one, this one would stay false and the run would go on.
    EXPECT_TRUE(running_flag->load());
}

TEST(ResumePendingJobs, AClosedChannelLeavesTheJobsQueued)
{
    JobWorld world;
    EXPECT_TRUE(add_pending_job(world.services, record("a", "install", true, false, 1)));
    EXPECT_TRUE(add_pending_job(world.services, record("b", "install", true, false, 2)));
    // Closed before the resume, so no send can succeed. The call must still return, and the failed
    // send of "a" must not keep "b" out of the list.
    world.state.job_sender->close();
    world.await_void(resume_pending_jobs(world.services, world.state, world.state.job_sender));
    EXPECT_EQ(world.await(list_install_jobs(world.state))->size(), 2u);
}

}  // namespace
}  // namespace dravin
