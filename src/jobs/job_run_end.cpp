#include "jobs/job_run_end.h"

#include "jobs/cancel_retry.h"
#include "jobs/job_progress.h"
#include "jobs/job_records.h"
#include "runtime/runtime.h"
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

enum class Ending { Done, Cancelled, Failed };

// The account and the device as they are when the run ends; either may be none, also when
// reading it fails.
asio::awaitable<RunContext> read_context(const JobSteps& steps)
{
    RunContext run;
    try {
        if (steps.cached_active_account_email)
            run.email = co_await steps.cached_active_account_email();
        if (steps.selected_device_udid)
            run.udid = co_await steps.selected_device_udid();
    } catch (...) {
        // The entry is written without them.
    }
    co_return run;
}

// The pending record and the history entry leave and arrive in one save (the history entry
// only when the job is still listed), so a crash never leaves an ended job pending.
asio::awaitable<Result<void>> record_end(Services& services, const std::string& id, const RunContext& run,
                                         const char* status, bool with_history)
{
    const InstallJob* job = with_history && run.job ? &*run.job : nullptr;
    try {
        co_return co_await on_blocking_pool(
            services, [&] { return end_pending_job(services, id, job, status, run.email, run.udid); });
    } catch (...) {
        co_return fail(exception_text(std::current_exception()));
    }
}

// The phase a failed job ends in: the step it failed in. A cancel that the step did not
// heed put "cancelled" in the table; the step's phase is the one from before it.
std::string failed_phase(AppState& state, const std::string& id)
{
    return state.jobs->with([&](std::map<std::string, InstallJob>& jobs) {
        auto found = jobs.find(id);
        if (found == jobs.end())
            return std::string(phase_failed);
        if (found->second.phase != phase_cancelled)
            return found->second.phase;
        auto before = state.cancelled_in_phase->with([&](auto& phases) -> std::optional<std::string> {
            auto phase = phases.find(id);
            return phase == phases.end() ? std::nullopt : std::optional<std::string>(phase->second);
        });
        return before.value_or(std::string(phase_failed));
    });
}

// The error of a final event whose end could not be written.
std::optional<std::string> final_error(std::optional<std::string> failure, const Result<void>& saved)
{
    if (saved)
        return failure;
    std::string unsaved = end_not_saved_prefix + saved.error_text();
    return failure ? *failure + "\n" + unsaved : unsaved;
}

struct FinalEvent {
    std::string phase;
    double percent;
    std::string message;
    JobStatus status;
    std::optional<std::string> error;
};

FinalEvent final_event_of(Ending ending, const RunContext& run, FailureWording wording, const std::string& text,
                          std::string failed_in)
{
    switch (ending) {
    case Ending::Done:
        return {phase_complete, 100, done_message(run.job), JobStatus::Done, std::nullopt};
    case Ending::Cancelled:
        return {phase_cancelled, 0, text, JobStatus::Cancelled, std::nullopt};
    case Ending::Failed:
        break;
    }
    return {std::move(failed_in), 0,
            wording == FailureWording::Install ? install_failed_message : download_failed_message, JobStatus::Failed,
            text};
}

const char* history_status(Ending ending)
{
    return ending == Ending::Done ? "done" : ending == Ending::Cancelled ? "cancelled" : "failed";
}

// A successful open-folder job leaves no history entry; every other ended job that is still
// listed does.
bool writes_history(Ending ending, const RunContext& run)
{
    return run.job && (ending != Ending::Done || run.job->kind != job_kind_open_exports);
}

bool notifies(Ending ending, const RunContext& run)
{
    if (!run.job || ending == Ending::Cancelled)
        return false;
    return run.job->kind == job_kind_install || run.job->kind == job_kind_export;
}

JobStatus status_of(Ending ending)
{
    return ending == Ending::Done ? JobStatus::Done : ending == Ending::Cancelled ? JobStatus::Cancelled : JobStatus::Failed;
}

// The run's end is decided once its steps are over: from then on a cancel is too late. A
// cancel accepted before that wins over a step that failed meanwhile (it may have failed
// because of the cancel, or without heeding it); a step that ended done stays done, unless
// the cancel was accepted before (its event sent, its answer given): the end was decided then.
Ending decide_ending(AppState& state, const std::string& id, Ending ending)
{
    return state.jobs->with([&](std::map<std::string, InstallJob>&) {
        bool accepted_cancel = state.decided_endings->with([&](auto& endings) {
            auto decided = endings.find(id);
            return decided != endings.end() && decided->second == JobStatus::Cancelled;
        });
        if (accepted_cancel ||
            (ending == Ending::Failed && state.cancelled_in_phase->with([&](auto& phases) { return phases.contains(id); })))
            ending = Ending::Cancelled;
        state.decided_endings->with([&](auto& endings) { endings.insert_or_assign(id, status_of(ending)); });
        return ending;
    });
}

// The message of a run that ends cancelled: its step's own cancel text, or for a step that
// failed after the cancel, the one its kind's steps use.
std::string cancelled_message(const std::string& text, const RunContext& run, FailureWording wording)
{
    if (is_cancel_text(text))
        return text;
    if (run.job && run.job->kind == job_kind_open_exports)
        return open_folder_cancelled_text;
    return wording == FailureWording::Install ? install_cancelled_text : download_cancelled_text;
}

void forget_run(AppState& state, const std::string& id)
{
    state.cancelled_in_phase->with([&](auto& phases) { phases.erase(id); });
    state.decided_endings->with([&](auto& endings) { endings.erase(id); });
}

// Under job_end_lock: the one save, then the final event, the last one of the job. A cancel
// that marked the job meanwhile sees its entry gone and sends nothing after it.
asio::awaitable<void> save_then_final_event(Services& services, AppState& state, const std::string& id,
                                            RunContext& run, Ending ending, FailureWording wording,
                                            const std::string& text, bool& final_sent)
{
    AsyncMutex::Guard ending_lock = co_await state.job_end_lock->lock();
    run.job = copy_of_job(state, id);
    std::string failed_in = ending == Ending::Failed ? failed_phase(state, id) : std::string();
    Result<void> saved = co_await record_end(services, id, run, history_status(ending), writes_history(ending, run));
    unregister_cancel_flag(state, id);
    FinalEvent event = final_event_of(ending, run, wording,
                                      ending == Ending::Cancelled ? cancelled_message(text, run, wording) : text,
                                      std::move(failed_in));
    emit_install_progress(services, state, id, std::move(event.phase), event.percent, std::move(event.message),
                          event.status, final_error(std::move(event.error), saved));
    final_sent = true;
    forget_run(state, id);
}

}  // namespace

bool speaks_of_broken_session(const std::string& text)
{
    return mentions_session_corrupt(text) || std::string_view(text).starts_with(broken_session_user_text);
}

asio::awaitable<void> end_run(Services& services, AppState& state, const JobSteps& steps, const std::string& job_id,
                              FailureWording wording, Result<void> outcome)
{
    const std::string text = outcome ? std::string() : outcome.error_text();
    const Ending stepped = outcome ? Ending::Done : is_cancel_text(text) ? Ending::Cancelled : Ending::Failed;
    const Ending ending = decide_ending(state, job_id, stepped);
    bool final_sent = false;
    try {
        RunContext run = co_await read_context(steps);
        // A broken session stays broken when a cancel wins over the failure that found it.
        if (stepped == Ending::Failed && speaks_of_broken_session(text) && steps.discard_active_session) {
            try {
                co_await steps.discard_active_session(run.email);
            } catch (...) {
                // The job still ends with its own failure.
            }
        }
        co_await save_then_final_event(services, state, job_id, run, ending, wording, text, final_sent);
        if (notifies(ending, run))
            notify_job_result(services, state, *run.job, ending == Ending::Done);
    } catch (...) {
        // The job still gets its final event, so it never stays running.
        if (!final_sent) {
            unregister_cancel_flag(state, job_id);
            forget_run(state, job_id);
            emit_install_progress(services, state, job_id, phase_failed, 0,
                                  wording == FailureWording::Install ? install_failed_message : download_failed_message,
                                  JobStatus::Failed, exception_text(std::current_exception()));
        }
    }
}

}  // namespace dravin
