/*
 * Converts a job between its table entry, its pending record and the parameters a run needs.
 * pending_record_of stores the kind with a catalogue input or a local path, and params_of_record
 * rebuilds the parameters from those fields. The functions work on their arguments alone and take
 * no lock.
 */
#include "jobs/job_records.h"

#include <algorithm>

namespace dravin {

bool kind_is_retryable(std::string_view kind)
{
    return kind == job_kind_install || kind == job_kind_export;
}

const char* job_kind_of(const JobParams& params)
{
    // One overload for each parameter type, so a new type does not compile until it is given a
    // kind.
    struct Kind {
        const char* operator()(const CatalogInstall&) const { return job_kind_install; }
        const char* operator()(const CatalogExport&) const { return job_kind_export; }
        const char* operator()(const LocalInstall&) const { return job_kind_install; }
        const char* operator()(const OpenExportsFolder&) const { return job_kind_open_exports; }
    };
    return std::visit(Kind{}, params);
}

InstallJob queued_job(std::string id, std::string title, std::string subtitle, std::string message,
                      std::uint64_t created_at, std::string kind, std::optional<JobParams> params)
{
    InstallJob job;
    job.id = std::move(id);
    job.title = std::move(title);
    job.subtitle = std::move(subtitle);
    job.phase = phase_queue;
    job.percent = 0;
    job.message = std::move(message);
    job.status = JobStatus::Queued;
    job.error = std::nullopt;
    job.created_at = created_at;
    // Must come before the next line, which moves kind away.
    job.retryable = kind_is_retryable(kind);
    job.kind = std::move(kind);
    job.params = std::move(params);
    return job;
}

PendingJobRecord pending_record_of(const InstallJob& job)
{
    // The kind comes from the job, not from its params, so the two must agree: catalogue install
    // params under kind "export" would be restored as an export.
    PendingJobRecord record{
        .id = job.id,
        .kind = job.kind,
        .title = job.title,
        .subtitle = job.subtitle,
        .catalog_input = std::nullopt,
        .local_path = std::nullopt,
        .created_at = job.created_at,
    };
    if (!job.params)
        return record;
    if (const auto* install = std::get_if<CatalogInstall>(&*job.params))
        record.catalog_input = install->input;
    else if (const auto* export_job = std::get_if<CatalogExport>(&*job.params))
        record.catalog_input = export_job->input;
    else if (const auto* local = std::get_if<LocalInstall>(&*job.params))
        record.local_path = local->path;
    return record;
}

std::optional<JobParams> params_of_record(const PendingJobRecord& record)
{
    if (record.kind == job_kind_install) {
        // Both install types share one kind, and the filled field tells them apart; a local path
        // wins if both are set.
        if (record.local_path)
            return LocalInstall{*record.local_path};
        if (record.catalog_input)
            return CatalogInstall{*record.catalog_input};
        return std::nullopt;
    }
    if (record.kind == job_kind_export) {
        if (record.catalog_input)
            return CatalogExport{*record.catalog_input};
        return std::nullopt;
    }
    if (record.kind == job_kind_open_exports)
        return OpenExportsFolder{};
    return std::nullopt;
}

std::vector<InstallJob> sorted_newest_first(std::vector<InstallJob> jobs)
{
    // The stable sort keeps jobs with equal times in their incoming order: times 5, 9, 5 for a, b,
    // c give b, a, c.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const InstallJob& a, const InstallJob& b) { return a.created_at > b.created_at; });
    return jobs;
}

}  // namespace dravin
