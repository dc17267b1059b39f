#include "jobs/cancel_retry.h"

#include "common/unicode_text.h"
#include "jobs/enqueue_commands.h"
#include "jobs/job_queue.h"
#include "jobs/job_records.h"
#include "shell/cache_index.h"
#include "shell/record_writers.h"
#include "platform/event_sink.h"
#include "tools/device_queries.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <set>

namespace dravin {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

enum class CancelCheck { Cancelled, NotFound, Final, Ended };

constexpr auto cancel_decision_wait = std::chrono::seconds(2);
constexpr auto cancel_decision_poll = std::chrono::milliseconds(10);

// The run has come to its end, or ended already.
bool run_is_decided(AppState& state, const std::string& id)
{
    return state.jobs->with([&](std::map<std::string, InstallJob>&) {
        bool ended = state.cancelled_in_phase->with([&](auto& phases) { return !phases.contains(id); });
        return ended || state.decided_endings->with([&](auto& endings) { return endings.contains(id); });
    });
}

// The executor has decided the run's end, other than a cancel: its steps are over. Called
// under the `jobs` lock.
bool run_has_ended(AppState& state, const std::string& id)
{
    return state.decided_endings->with([&](auto& endings) {
        auto decided = endings.find(id);
        return decided != endings.end() && decided->second != JobStatus::Cancelled;
    });
}

// Ids whose retry is under way. A failed job changes only through a retry, so the one retry
// holding the claim sees it still failed when it replaces it.
Guarded<std::set<std::string>>& retry_claims()
{
    static Guarded<std::set<std::string>> claims;
    return claims;
}

void emit_cancelled(Services& services, const std::string& job_id)
{
    if (!services.events)
        return;
    InstallProgress progress{
        .job_id = job_id,
        .phase = phase_cancelled,
        .percent = 0,
        .message = install_cancelled_text,
        .status = JobStatus::Cancelled,
        .error = std::nullopt,
    };
    services.events->emit("install-progress", to_json_text(progress));
}

}  // namespace

asio::awaitable<Result<Nothing>> cancel_install_job(Services& services, AppState& state, std::string job_id)
{
    std::string id = trim_unicode(job_id);
    if (id.empty())
        co_return fail(no_job_id_text);
    bool running = false;
    CancelCheck check = state.jobs->with([&](std::map<std::string, InstallJob>& jobs) {
        auto found = jobs.find(id);
        if (found == jobs.end())
            return CancelCheck::NotFound;
        InstallJob& job = found->second;
        if (!is_active(job.status) || run_has_ended(state, id))
            return CancelCheck::Final;
        running = job.status == JobStatus::Running;
        // Lock order: jobs, then cancel_flags or cancelled_in_phase.
        state.cancel_flags->with([&](auto& flags) {
            if (auto flag = flags.find(id); flag != flags.end())
                flag->second->store(true);
        });
        state.cancelled_in_phase->with([&](auto& phases) { phases.insert_or_assign(id, job.phase); });
        job.status = JobStatus::Cancelled;
        job.phase = phase_cancelled;
        job.message = install_cancelled_text;
        job.percent = 0;
        job.error = std::nullopt;
        return CancelCheck::Cancelled;
    });
    if (check == CancelCheck::NotFound)
        co_return fail(job_not_found_text);
    if (check == CancelCheck::Final)
        co_return fail(cannot_cancel_text);

    // A running job may be in its last step: the answer waits for the run to come to its
    // end, which a raised flag brings within a poll of the tool runner. A step that does not
    // heed the flag is waited for only a while.
    if (running) {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        auto deadline = std::chrono::steady_clock::now() + cancel_decision_wait;
        while (std::chrono::steady_clock::now() < deadline && !run_is_decided(state, id)) {
            pause.expires_after(cancel_decision_poll);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }

    AsyncMutex::Guard ending = co_await state.job_end_lock->lock();
    // The executor ends a job under this lock and drops its entry there: when it is gone,
    // the job has ended meanwhile, its record is written and its final event is the last.
    // Its own end (done or failed) stays on the card, and this cancel came too late.
    CancelCheck late = state.jobs->with([&](std::map<std::string, InstallJob>& jobs) {
        bool ended = state.cancelled_in_phase->with([&](auto& phases) { return !phases.contains(id); });
        if (ended) {
            auto found = jobs.find(id);
            bool cancelled = found != jobs.end() && found->second.status == JobStatus::Cancelled;
            return cancelled ? CancelCheck::Ended : CancelCheck::Final;
        }
        if (run_has_ended(state, id))
            return CancelCheck::Final;
        // The run ends cancelled by itself: its final event follows with the kind's own text.
        // Otherwise this cancel decides the end: once it has answered, the run ends cancelled
        // whatever its step still does.
        return state.decided_endings->with([&](auto& endings) {
            if (endings.contains(id))
                return CancelCheck::Ended;
            endings.insert_or_assign(id, JobStatus::Cancelled);
            return CancelCheck::Cancelled;
        });
    });
    if (late == CancelCheck::Final)
        co_return fail(cannot_cancel_text);
    if (late == CancelCheck::Ended)
        co_return Nothing{};
    auto removed = co_await on_blocking_pool(services, [&services, &id] { return remove_pending_job(services, id); });
    emit_cancelled(services, id);
    ending.release();
    // The job is cancelled all the same; only its record may come back after a restart.
    if (!removed)
        co_return removed.error();
    co_return Nothing{};
}

asio::awaitable<Result<std::string>> retry_install_job(Services& services, AppState& state, std::string job_id)
{
    auto copy = state.jobs->with([&](std::map<std::string, InstallJob>& jobs) -> std::optional<InstallJob> {
        auto found = jobs.find(job_id);
        if (found == jobs.end())
            return std::nullopt;
        return found->second;
    });
    if (!copy)
        co_return fail(job_not_found_text);
    if (copy->status != JobStatus::Failed)
        co_return fail(only_failed_retry_text);
    if (!copy->params)
        co_return fail(no_retry_params_text);
    if (const auto* local = std::get_if<LocalInstall>(&*copy->params)) {
        const std::string& path = local->path;
        bool exists = co_await on_blocking_pool(services, [&path] {
            std::error_code error;
            return fs::exists(fs::status(fs::path(path), error));
        });
        if (!exists)
            co_return fail(source_ipa_gone_prefix + local->path);
    }

    // The status may have changed since the copy: only one retry claims a job still failed.
    bool claimed = state.jobs->with([&](std::map<std::string, InstallJob>& jobs) {
        auto found = jobs.find(job_id);
        if (found == jobs.end() || found->second.status != JobStatus::Failed)
            return false;
        return retry_claims().with([&](std::set<std::string>& claims) { return claims.insert(job_id).second; });
    });
    if (!claimed)
        co_return fail(only_failed_retry_text);

    InstallJob requeued = queued_job(copy->id, copy->title, copy->subtitle, retried_message, copy->created_at,
                                     copy->kind, copy->params);
    requeued.retryable = copy->retryable;
    JobRequest request{.job_id = job_id, .params = *copy->params};
    // Flag and pending record first: a cancel that sees the job queued finds both.
    register_cancel_flag(state, job_id);
    PendingJobRecord record = pending_record_of(requeued);
    auto recorded =
        co_await on_blocking_pool(services, [&services, &record] { return requeue_pending_job(services, record); });
    if (!recorded) {
        // Nothing was written: the job stays failed, as it was.
        unregister_cancel_flag(state, job_id);
        retry_claims().with([&](std::set<std::string>& claims) { claims.erase(job_id); });
        co_return recorded.error();
    }
    state.jobs->with([&](std::map<std::string, InstallJob>& jobs) {
        jobs.insert_or_assign(job_id, std::move(requeued));
        retry_claims().with([&](std::set<std::string>& claims) { claims.erase(job_id); });
    });
    if (!co_await send_job_request(state, std::move(request)))
        co_return fail(install_queue_stopped_text);
    co_return job_id;
}

}  // namespace dravin
