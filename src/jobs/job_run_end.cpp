#include "jobs/job_run_end.h"

#include "jobs/cancel_retry.h"
#include "jobs/job_progress.h"
#include "jobs/job_records.h"
#include "shell/cache_index.h"
#include "shell/desktop_shell.h"
#include "tools/device_queries.h"
#include "tools/tool_messages.h"

namespace dravin {

namespace asio = boost::asio;

namespace {

// The start of the tool layer's text for a broken session; with detailed errors off the
// tool's own words ("keyunwrap", …) are not part of the text the executor sees.
constexpr std::string_view broken_session_user_text = "Сессия ipatool повреждена или сменился ключ шифрования.";

std::optional<InstallJob> copy_of_job(AppState& state, const std::string& job_id)
{
    return state.jobs->with([&](std::map<std::string, InstallJob>& jobs) -> std::optional<InstallJob> {
        auto found = jobs.find(job_id);
        if (found == jobs.end())
            return std::nullopt;
        return found->second;
    });
}

const char* done_message(const std::optional<InstallJob>& job)
{
    if (job && job->kind == job_kind_export)
        return "IPA сохранён в папку экспорта";
    if (job && job->kind == job_kind_open_exports)
        return "Папка Dravin открыта";
    return "Установка завершена";
}

struct RunContext {
    std::optional<std::string> email;
    std::optional<std::string> udid;
    std::optional<InstallJob> job;
};

// The pending record and the history entry leave and arrive in one save (the history entry
// only when the job is still listed), so a crash never leaves an ended job pending.
asio::awaitable<void> record_end(Services& services, const std::string& id, const RunContext& run,
                                 const char* status, bool with_history)
{
    const InstallJob* job = with_history && run.job ? &*run.job : nullptr;
    co_await on_blocking_pool(services,
                              [&] { end_pending_job(services, id, job, status, run.email, run.udid); });
}

asio::awaitable<void> end_done(Services& services, AppState& state, const std::string& id, const RunContext& run)
{
    emit_install_progress(services, state, id, phase_complete, 100, done_message(run.job), JobStatus::Done,
                          std::nullopt);
    bool counts = run.job && run.job->kind != job_kind_open_exports;
    co_await record_end(services, id, run, "done", counts);
    if (counts)
        notify_job_result(services, state, *run.job, true);
    unregister_cancel_flag(state, id);
}

asio::awaitable<void> end_cancelled(Services& services, AppState& state, const std::string& id,
                                    const RunContext& run, const std::string& text)
{
    emit_install_progress(services, state, id, phase_cancelled, 0, text, JobStatus::Cancelled, std::nullopt);
    co_await record_end(services, id, run, "cancelled", true);
    unregister_cancel_flag(state, id);
}

asio::awaitable<void> end_failed(Services& services, AppState& state, const JobSteps& steps, const std::string& id,
                                 const RunContext& run, FailureWording wording, const std::string& text)
{
    if (speaks_of_broken_session(text) && steps.discard_active_session)
        co_await steps.discard_active_session(run.email);
    std::string phase = state.jobs->with([&](std::map<std::string, InstallJob>& jobs) {
        auto found = jobs.find(id);
        return found == jobs.end() ? std::string(phase_failed) : found->second.phase;
    });
    co_await record_end(services, id, run, "failed", true);
    unregister_cancel_flag(state, id);
    if (run.job && (run.job->kind == job_kind_install || run.job->kind == job_kind_export))
        notify_job_result(services, state, *run.job, false);
    // The last step: once the page sees the job failed, a retry finds its flag gone and its
    // record written.
    emit_install_progress(services, state, id, std::move(phase), 0,
                          wording == FailureWording::Install ? install_failed_message : download_failed_message,
                          JobStatus::Failed, text);
}

}  // namespace

bool speaks_of_broken_session(const std::string& text)
{
    return mentions_session_corrupt(text) || std::string_view(text).starts_with(broken_session_user_text);
}

asio::awaitable<void> end_run(Services& services, AppState& state, const JobSteps& steps, const std::string& job_id,
                              FailureWording wording, Result<void> outcome)
{
    RunContext run;
    if (steps.cached_active_account_email)
        run.email = co_await steps.cached_active_account_email();
    if (steps.selected_device_udid)
        run.udid = co_await steps.selected_device_udid();
    run.job = copy_of_job(state, job_id);
    if (outcome)
        co_await end_done(services, state, job_id, run);
    else if (is_cancel_text(outcome.error_text()))
        co_await end_cancelled(services, state, job_id, run, outcome.error_text());
    else
        co_await end_failed(services, state, steps, job_id, run, wording, outcome.error_text());
}

}  // namespace dravin
