#include "jobs/ipa_download.h"

#include "common/unicode_text.h"
#include "jobs/download_ticker.h"
#include "jobs/ipa_origins.h"
#include "jobs/ipa_purchase.h"
#include "jobs/job_progress.h"
#include "runtime/runtime.h"
#include "shell/app_data_folder.h"
#include "shell/keychain_passphrase.h"
#include "shell/settings_file.h"
#include "tools/account_session.h"
#include "tools/device_queries.h"
#include "tools/download_progress.h"
#include "tools/ipa_files.h"
#include "tools/ipatool_commands.h"
#include "tools/tool_runner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {
namespace {

namespace asio = boost::asio;

// Download progress starts at 2 % of the run, so the card moves as soon as the client runs.
constexpr double download_start_run_percent = 2;

struct Prepared {
    std::filesystem::path downloads;
    ToolPaths tools;
    std::string passphrase;
};

asio::awaitable<Result<Prepared>> prepare(Services& services)
{
    auto read_settings = [&services] { return load_settings_without_key(services); };
    auto settings = co_await on_blocking_pool(services, read_settings);
    if (!settings)
        co_return settings.error();
    auto downloads = downloads_folder(*settings);
    if (!downloads)
        co_return downloads.error();
    auto tools = co_await resolve_app_store_tools(services);
    if (!tools)
        co_return tools.error();
    auto folder = *downloads;
    auto make_folder = [folder] { return create_folders(folder); };
    if (auto created = co_await on_blocking_pool(services, make_folder); !created)
        co_return created.error();
    auto passphrase = co_await resolve_ipatool_key_on_lane(services);
    if (!passphrase)
        co_return passphrase.error();
    co_return Prepared{.downloads = std::move(folder), .tools = std::move(*tools), .passphrase = std::move(*passphrase)};
}

// The text of a failed download run (never a cancel): the general failure becomes a plain
// sentence unless detailed errors are on, when the purchase attempts are added.
std::string download_failure_text(const std::string& failure, const CatalogInstallInput& input,
                                  const PurchasePhase& purchase)
{
    if (detailed_errors_switch.load()) {
        if (purchase.attempts_text && !purchase.attempts_text->empty())
            return failure + "\n\nПредыдущие попытки покупки:\n" + *purchase.attempts_text;
        return failure;
    }
    if (failure.find("завершился с ошибкой") != std::string::npos)
        return "Не удалось скачать «" + input.title + "» из покупок Apple ID. Повторите попытку позже.";
    return failure;
}

// Runs the client with the ticker beside it; the ticker has ended when this answers.
asio::awaitable<ToolOutcome> run_download(Services& services, AppState& state, const std::string& job_id,
                                          const CatalogInstallInput& input, const Prepared& prepared,
                                          double start_percent, double end_percent)
{
    auto search_dirs = ipa_search_dirs(services, prepared.downloads);
    // A complete IPA of the app that is there now holds another version than the one asked (or
    // it would have been reused): its size says nothing of this download.
    auto present = [&] { return downloaded_ipas(search_dirs, input.bundle_id, input.app_store_id); };
    std::vector<std::filesystem::path> passed_over = co_await on_blocking_pool(services, present);
    auto measure = [&] { return find_downloaded_ipa(search_dirs, input.bundle_id, input.app_store_id, passed_over); };
    const std::uint64_t baseline = (co_await on_blocking_pool(services, measure)).value_or(0);

    emit_install_progress(services, state, job_id, "download",
                          start_percent + (end_percent - start_percent) * download_start_run_percent / 100,
                          download_percent_text(download_start_run_percent), JobStatus::Running, std::nullopt);
    auto link = job_progress_link(services, state, job_id, "download", start_percent, end_percent);
    store_reported_percent(*link.cells, download_start_run_percent);

    DownloadTickerInputs ticker_inputs{
        .link = link,
        .search_dirs = search_dirs,
        .bundle_id = input.bundle_id,
        .app_store_id = input.app_store_id,
        .baseline_bytes = baseline,
        .passed_over = std::move(passed_over),
    };
    // Named, not a temporary inside co_await: GCC 12 would destroy it twice.
    ToolRunRequest download{
        .path = prepared.tools.ipatool,
        .args = ipatool_download_args(prepared.passphrase, path_text(prepared.downloads), input.bundle_id,
                                      input.app_store_id, input.in_store, input.external_version_id),
        .timeout = ipatool_download_timeout,
        .link = link,
    };
    auto run_client = [&services, &download]() { return run_tool(services, std::move(download)); };
    co_return co_await run_beside_ticker(std::move(ticker_inputs), run_client);
}

// Whether a cached IPA may stand in for the download, and of which version it must be: the
// input's version when it names one. A version asked by its external id alone cannot be told
// in a file, so it is always downloaded. A request for the App Store's current version (no
// external id) takes only a file downloaded as the current version: an archived one may hold
// any version number, even the one the catalogue names.
struct ReusePlan {
    bool allowed = true;
    bool current_only = false;
    std::optional<std::string> wanted_version;
};

ReusePlan reuse_plan(const CatalogInstallInput& input)
{
    ReusePlan plan;
    if (input.version && !is_blank(*input.version))
        plan.wanted_version = trim_unicode(*input.version);
    plan.allowed = plan.wanted_version || !input.external_version_id;
    plan.current_only = !input.external_version_id;
    return plan;
}

std::optional<std::filesystem::path> reusable_ipa(const Services& services, const std::filesystem::path& downloads,
                                                  const CatalogInstallInput& input)
{
    const ReusePlan plan = reuse_plan(input);
    if (!plan.allowed)
        return std::nullopt;
    IpaFilter may_serve;
    if (plan.current_only) {
        may_serve = [origins = load_ipa_origins(services)](const std::filesystem::path& ipa) {
            return downloaded_as_current(origins, ipa);
        };
    }
    return find_reusable_ipa(downloads, input.bundle_id, input.app_store_id, plan.wanted_version, may_serve);
}

}  // namespace

asio::awaitable<Result<std::filesystem::path>> download_ipa(Services& services, AppState& state, std::string job_id,
                                                            CatalogInstallInput input, double start_percent,
                                                            double end_percent)
{
    if (is_job_cancelled(state, job_id))
        co_return fail(install_cancelled_text);
    // A job resumed from an edited cache.json may lack what the enqueue command insists on;
    // a blank bundle id would match every partial file and any IPA without an identifier.
    if (is_blank(input.bundle_id))
        co_return fail(missing_bundle_id_text);
    auto prepared = co_await prepare(services);
    if (!prepared)
        co_return prepared.error();

    PurchasePhase purchase;
    if (input.in_store) {
        auto bound = co_await purchase_for_download(services, state, job_id, input, prepared->tools,
                                                    prepared->passphrase, start_percent);
        if (!bound)
            co_return bound.error();
        purchase = std::move(*bound);
    }
    if (is_job_cancelled(state, job_id))
        co_return fail(install_cancelled_text);

    // What an earlier attempt left unfinished would be resumed blindly or taken for the IPA.
    const std::string prefix = client_download_prefix(input.bundle_id, input.app_store_id);
    auto clean_up = [&] { remove_unfinished_downloads(prepared->downloads, prefix); };
    co_await on_blocking_pool(services, clean_up);
    auto reuse = [&] { return reusable_ipa(services, prepared->downloads, input); };
    if (auto reusable = co_await on_blocking_pool(services, reuse)) {
        emit_install_progress(services, state, job_id, "download", end_percent, download_percent_text(100),
                              JobStatus::Running, std::nullopt);
        co_return std::move(*reusable);
    }

    auto outcome = co_await run_download(services, state, job_id, input, *prepared, start_percent, end_percent);
    if (!outcome.ok()) {
        // A cancel, a time-out or a failure: the next attempt starts afresh.
        co_await on_blocking_pool(services, clean_up);
        if (outcome.failure->kind == ToolFailureKind::Cancelled)
            co_return fail(outcome.failure->text);
        co_return fail(download_failure_text(outcome.failure->text, input, purchase));
    }
    if (is_job_cancelled(state, job_id))
        co_return fail(install_cancelled_text);
    auto locate = [&]() -> Result<std::filesystem::path> {
        auto written = locate_ipa_for_bundle(prepared->downloads, input.bundle_id, input.app_store_id);
        // A record that cannot be written leaves the file counted as current, as one of an
        // earlier release; the download itself stands.
        if (written)
            (void)record_ipa_origin(services, *written, input.external_version_id);
        return written;
    };
    co_return co_await on_blocking_pool(services, locate);
}

}  // namespace dravin
