// The executor's steps as the program runs them: the device layer, the Apple ID session and
// the IPA download and export copy.
#include "jobs/job_executor.h"

#include "common/unicode_text.h"
#include "jobs/exports.h"
#include "jobs/ipa_download.h"
#include "tools/account_session.h"
#include "tools/device_queries.h"
#include "tools/ipa_metadata.h"

namespace dravin {

namespace asio = boost::asio;

namespace {

// Owns its inputs by value, so they stay alive in the coroutine frame across the download. The
// step passes paths as strings, so the resulting path is converted, and a failed download hands
// its error on unchanged.
asio::awaitable<Result<std::string>> download_path(Services& services, AppState& state, std::string job_id,
                                                   CatalogInstallInput input, double start, double end)
{
    auto path = co_await download_ipa(services, state, std::move(job_id), std::move(input), start, end);
    if (!path)
        co_return path.error();
    co_return path->string();
}

// The strings are taken by value because the pool work below refers to them while this coroutine
// is suspended.
asio::awaitable<Result<std::string>> export_copy(Services& services, std::string ipa_path, std::string title,
                                                 std::string version)
{
    // Reading the metadata and copying the file both block, hence the pool. Capturing by reference
    // holds because the frame, with its parameters, lives until the awaited work is done.
    auto copied = co_await on_blocking_pool(services, [&] {
        // The name tells the version inside the file: the store may deliver another one than
        // the catalogue named.
        std::filesystem::path source(ipa_path);
        auto held = read_ipa_metadata(source).version;
        // With "2.0" from the catalogue and "1.9" in the file, the copy is named with "1.9"; when
        // the file's version is missing or blank, "2.0" is used.
        std::string named = held && !is_blank(*held) ? *held : version;
        return copy_ipa_to_exports(services, source, title, named);
    });
    if (!copied)
        co_return copied.error();
    co_return copied->string();
}

asio::awaitable<Result<void>> open_folder(Services& services)
{
    co_return co_await on_blocking_pool(services, [&services] { return open_exports_dir(services); });
}

}  // namespace

JobSteps real_job_steps(Services& services, AppState& state)
{
    // The lambdas copy these pointers, so the returned steps keep nothing of this call's frame.
    // Both objects must outlive the steps and every coroutine the steps start.
    Services* s = &services;
    AppState* st = &state;
    JobSteps steps;
    steps.find_connected_device = [s] { return find_connected_device(*s); };
    steps.active_account_email = [s] { return active_account_email(*s); };
    steps.cached_active_account_email = [s] { return cached_active_account_email(*s); };
    steps.selected_device_udid = [s] { return selected_device_udid(*s); };
    steps.ensure_session_matches_account = [s, st] { return ensure_session_matches_account(*s, *st); };
    // A plain lambda that calls a named coroutine: the suspended frame then holds the arguments
    // themselves and does not depend on the lambda object.
    steps.download_ipa = [s, st](std::string job_id, CatalogInstallInput input, double start, double end) {
        return download_path(*s, *st, std::move(job_id), std::move(input), start, end);
    };
    steps.install_ipa_on_device = [s, st](std::string job_id, std::string path, double start, double end) {
        return install_ipa_on_device(*s, *st, std::move(job_id), std::move(path), start, end);
    };
    steps.copy_ipa_to_exports = [s](std::string path, std::string title, std::string version) {
        return export_copy(*s, std::move(path), std::move(title), std::move(version));
    };
    steps.open_exports_dir = [s] { return open_folder(*s); };
    steps.discard_active_session = [s, st](std::optional<std::string> job_account) {
        return discard_active_session(*s, *st, std::move(job_account));
    };
    return steps;
}

}  // namespace dravin
