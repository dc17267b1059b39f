/*
 * Takes job requests from a channel one at a time and awaits each to its end before receiving the
 * next. run_job picks a JobRun coroutine by the type held in the request's params, folds what it
 * returns or throws into one outcome, and hands that to end_run. The JobRun methods only order the
 * calls in JobSteps, with cancel tests and progress reports around them. The two catalogue jobs
 * hold the session lock from the account check until they return; the other two do not take it.
 */
#include "jobs/job_executor.h"

#include "common/version_rules.h"
#include "jobs/cancel_retry.h"
#include "jobs/job_progress.h"
#include "jobs/job_records.h"
#include "jobs/job_run_end.h"
#include "runtime/runtime.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {

namespace asio = boost::asio;

namespace {

using Outcome = Result<void>;

// Reads the parameters of one run and reports its steps.
class JobRun {
public:
    // Only the id is copied; services, state and steps are references and must outlive the run,
    // including the time it is suspended.
    JobRun(Services& services, AppState& state, const JobSteps& steps, std::string job_id)
        : services_(services), state_(state), steps_(steps), id_(std::move(job_id))
    {
    }

    asio::awaitable<Outcome> catalog_install(CatalogInstallInput input);
    asio::awaitable<Outcome> catalog_export(CatalogInstallInput input);
    asio::awaitable<Outcome> local_install(std::string path);
    asio::awaitable<Outcome> open_exports_folder();

private:
    bool cancelled() const { return is_job_cancelled(state_, id_); }
    asio::awaitable<Result<AsyncMutex::Guard>> lock_signed_in_session();
    void report(const char* phase, std::string message, double percent)
    {
        emit_install_progress(services_, state_, id_, phase, percent, std::move(message), JobStatus::Running,
                              std::nullopt);
    }

    Services& services_;
    AppState& state_;
    const JobSteps& steps_;
    std::string id_;
};

// Signed in and not cancelled; from the session check until the guard is dropped, when the
// job's download and install have ended, no other session work runs.
asio::awaitable<Result<AsyncMutex::Guard>> JobRun::lock_signed_in_session()
{
    // Tested before the lock, so a job without an account fails at once instead of waiting for
    // other session work.
    if (!co_await steps_.active_account_email())
        co_return fail(sign_in_first_text);
    if (cancelled())
        co_return fail(install_cancelled_text);
    AsyncMutex::Guard session = co_await state_.session_lock->lock();
    auto account = co_await steps_.ensure_session_matches_account();
    if (!account)
        co_return account.error();
    // Moving the guard into the result hands the lock to the caller with no gap in which other
    // work could take it.
    co_return std::move(session);
}

asio::awaitable<Outcome> JobRun::catalog_install(CatalogInstallInput input)
{
    if (cancelled())
        co_return fail(install_cancelled_text);
    report(phase_device, "Проверка подключённого iPhone", 0);
    if (cancelled())
        co_return fail(install_cancelled_text);
    // The version test below is skipped when either version is unknown. With a minimum of 16.0, a
    // device on 15.7 ends the job here, before any wait for the session or download.
    auto device = co_await steps_.find_connected_device();
    if (!device)
        co_return device.error();
    // A blank minimum compares as zero and always passes.
    if (input.min_ios && device->product_version &&
        compare_versions(*device->product_version, *input.min_ios) == std::strong_ordering::less)
        co_return fail("Нужна iOS " + *input.min_ios + " или выше; на устройстве iOS " + *device->product_version);
    // This local keeps the guard until the coroutine returns; dropping it earlier would let other
    // session work in during the download.
    auto session = co_await lock_signed_in_session();
    if (!session)
        co_return session.error();
    auto ipa = co_await steps_.download_ipa(id_, std::move(input), 0, 85);
    if (!ipa)
        co_return ipa.error();
    report(phase_install, install_on_iphone_message, 85);
    // Installing fills 85 to 99, so halfway through shows 92; 100 comes only with the final event
    // of a done job.
    co_return co_await steps_.install_ipa_on_device(id_, *ipa, 85, 99);
}

asio::awaitable<Outcome> JobRun::catalog_export(CatalogInstallInput input)
{
    if (cancelled())
        co_return fail(download_cancelled_text);
    auto session = co_await lock_signed_in_session();
    if (!session)
        co_return session.error();
    // Copied out before input is moved into the download, since the export copy still needs both
    // afterwards.
    std::string title = input.title;
    std::string version = input.version.value_or("");
    auto ipa = co_await steps_.download_ipa(id_, std::move(input), 0, 92);
    if (!ipa)
        co_return ipa.error();
    // A cancel that arrived while the download went on to succeed stops the job here, before the
    // copy starts.
    if (cancelled())
        co_return fail(install_cancelled_text);
    report(phase_export, "Копирование в папку экспорта…", 93);
    auto exported = co_await steps_.copy_ipa_to_exports(*ipa, std::move(title), std::move(version));
    if (!exported)
        co_return exported.error();
    report(phase_export, "Сохранено: " + *exported, 99);
    co_return Outcome{};
}

asio::awaitable<Outcome> JobRun::local_install(std::string path)
{
    if (cancelled())
        co_return fail(install_cancelled_text);
    report(phase_install, "Установка локального IPA", 0);
    co_return co_await steps_.install_ipa_on_device(id_, std::move(path), 0, 99);
}

asio::awaitable<Outcome> JobRun::open_exports_folder()
{
    if (cancelled())
        co_return fail(open_folder_cancelled_text);
    report(phase_export, "Открываем папку экспорта…", 50);
    co_return co_await steps_.open_exports_dir();
}

// Exports and the open-folder job share the download wording.
FailureWording wording_of(const JobParams& params)
{
    bool install = std::holds_alternative<CatalogInstall>(params) || std::holds_alternative<LocalInstall>(params);
    return install ? FailureWording::Install : FailureWording::Download;
}

}  // namespace

bool is_cancel_text(const std::string& text)
{
    return text == install_cancelled_text || text == download_cancelled_text || text == open_folder_cancelled_text;
}

// The request is taken by value, so its job id stays alive in this coroutine while end_run uses it
// by reference.
asio::awaitable<void> run_job(Services& services, AppState& state, const JobSteps& steps, JobRequest request)
{
    // A job the quit stopped is left as it is: its pending record brings it back.
    if (is_quitting(state))
        co_return;
    JobRun run(services, state, steps, request.job_id);
    FailureWording wording = wording_of(request.params);
    Outcome outcome;
    // A step that throws fails its job; the executor goes on with the next one.
    try {
        // The last branch takes whatever the three tests did not match, so a new parameter type
        // needs its own test or it would open the exports folder.
        if (auto* install = std::get_if<CatalogInstall>(&request.params))
            outcome = co_await run.catalog_install(std::move(install->input));
        else if (auto* export_job = std::get_if<CatalogExport>(&request.params))
            outcome = co_await run.catalog_export(std::move(export_job->input));
        else if (auto* local = std::get_if<LocalInstall>(&request.params))
            outcome = co_await run.local_install(std::move(local->path));
        else
            outcome = co_await run.open_exports_folder();
    } catch (...) {
        // Only the text is kept here, because a handler cannot co_await; end_run is awaited after
        // the block.
        outcome = fail(exception_text(std::current_exception()));
    }
    // A success or a real failure during a quit is still recorded, so a finished install is not
    // resumed at the next start.
    if (!outcome && is_cancel_text(outcome.error_text()) && is_quitting(state))
        co_return;
    // The end is guarded as the steps are: whatever it throws, the executor goes on.
    try {
        co_await end_run(services, state, steps, request.job_id, wording, std::move(outcome));
    } catch (...) {
    }
}

asio::awaitable<void> run_job_executor(Services& services, AppState& state, std::shared_ptr<JobChannel> receiver,
                                       JobSteps steps)
{
    for (;;) {
        // as_tuple delivers a closed channel as an error value instead of an exception, and that
        // ends the loop.
        auto [error, request] = co_await receiver->async_receive(asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return;
        co_await run_job(services, state, steps, std::move(request));
    }
}

}  // namespace dravin
