// The pending jobs of cache.json as the start-up brings them back: each record becomes a
// queued job, whose record is the one cache.json would keep again; written and read back,
// those records are unchanged.
#include "jobs/job_records.h"
#include "jobs/resume_jobs.h"
#include "shell/cache_records.h"
#include "shell/record_writers.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto cache = dravin::read_app_cache_text(dravin::fuzz::as_text(data, size));
    if (!cache)
        return 0;
    dravin::AppCache again;
    for (const dravin::PendingJobRecord& record : cache->pending_jobs) {
        dravin::InstallJob job = dravin::resumed_job(record);
        DRAVIN_FUZZ_CHECK(job.id == record.id && job.kind == record.kind && job.created_at == record.created_at);
        DRAVIN_FUZZ_CHECK(job.status == dravin::JobStatus::Queued && job.phase == dravin::phase_queue);
        DRAVIN_FUZZ_CHECK(job.retryable == dravin::kind_is_retryable(record.kind));
        if (job.params)
            DRAVIN_FUZZ_CHECK(record.kind == dravin::job_kind_of(*job.params));
        (void)dravin::to_json_text(job);

        // Kept again, the job comes back the same.
        dravin::PendingJobRecord kept = dravin::pending_record_of(job);
        DRAVIN_FUZZ_CHECK(kept.id == record.id && kept.kind == record.kind && kept.title == record.title &&
                          kept.subtitle == record.subtitle && kept.created_at == record.created_at);
        auto params = dravin::params_of_record(kept);
        DRAVIN_FUZZ_CHECK(params.has_value() == job.params.has_value());
        if (params)
            DRAVIN_FUZZ_CHECK(params->index() == job.params->index());
        again.pending_jobs.push_back(std::move(kept));
    }
    auto read_back = dravin::read_app_cache_text(dravin::app_cache_file_text(again));
    DRAVIN_FUZZ_CHECK(read_back.ok());
    DRAVIN_FUZZ_CHECK(read_back->pending_jobs == again.pending_jobs);
    return 0;
}
