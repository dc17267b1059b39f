/*
 * Builds a job from a request of the page and passes it to queue_new_job, whose answer becomes the
 * command's own. The two catalog commands share enqueue_catalog_job and differ by one flag, which
 * picks the subtitle, the parameter type and the texts; the other two build their jobs themselves.
 * Checks come before the job is built, so a refused request queues nothing. The lookups of the
 * local file and the exports folder run on the blocking pool. The path helpers work on text alone
 * and do not touch the disk.
 */
#include "jobs/enqueue_commands.h"

#include "common/unicode_text.h"
#include "common/uuid_text.h"
#include "jobs/exports.h"
#include "jobs/job_queue.h"
#include "jobs/job_records.h"
#include "platform/clock.h"
#include "tools/device_queries.h"

#include <filesystem>

namespace dravin {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Without a clock the job gets the time 0 and is queued all the same.
std::uint64_t now_seconds(Services& services)
{
    return services.clock ? services.clock->now_unix_seconds() : 0;
}

// Letter case is ignored, so "App.IPA" passes. "App.ipa.zip" does not, because only the text after
// the last dot counts.
bool has_ipa_extension(std::string_view path)
{
    auto extension = file_name_extension(path_file_name(path));
    if (!extension || extension->size() != 3)
        return false;
    const char* ipa = "ipa";
    for (std::size_t i = 0; i < 3; ++i) {
        char c = (*extension)[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != ipa[i])
            return false;
    }
    return true;
}

asio::awaitable<Result<std::string>> enqueue_catalog_job(Services& services, AppState& state,
                                                         CatalogInstallInput input, bool export_job)
{
    // Only the check reads the trimmed id; the job keeps what the page sent.
    if (trim_unicode(input.bundle_id).empty())
        co_return fail(missing_bundle_id_text);
    // The title and subtitle are copied out before input is moved into the parameters; after the
    // move its strings can't be relied on.
    std::string title = input.title;
    std::string subtitle = export_job ? std::string(export_subtitle) : input.bundle_id;
    JobParams params = export_job ? JobParams(CatalogExport{std::move(input)}) : JobParams(CatalogInstall{std::move(input)});
    InstallJob job = queued_job(new_uuid_v4(), std::move(title), std::move(subtitle),
                                export_job ? export_queued_message : queued_message, now_seconds(services),
                                job_kind_of(params), std::move(params));
    co_return co_await queue_new_job(services, state, std::move(job),
                                     export_job ? export_queue_stopped_text : install_queue_stopped_text);
}

}  // namespace

// The path "C:\Apps\Game.ipa\" gives "Game.ipa", and one made of separators alone gives an empty
// name. The answer is a view into the argument and must not outlive its text.
std::string_view path_file_name(std::string_view path)
{
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    while (!path.empty() && is_separator(path.back()))
        path.remove_suffix(1);
    auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::string_view> file_name_extension(std::string_view file_name)
{
    // The last dot of ".." is at position 1, so without this test it would pass the check below
    // and give an empty extension.
    if (file_name == "..")
        return std::nullopt;
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return file_name.substr(dot + 1);
}

asio::awaitable<Result<std::string>> enqueue_catalog_install(Services& services, AppState& state,
                                                             CatalogInstallInput input)
{
    co_return co_await enqueue_catalog_job(services, state, std::move(input), false);
}

asio::awaitable<Result<std::string>> enqueue_catalog_export(Services& services, AppState& state,
                                                            CatalogInstallInput input)
{
    co_return co_await enqueue_catalog_job(services, state, std::move(input), true);
}

asio::awaitable<Result<std::string>> enqueue_local_install(Services& services, AppState& state, std::string path)
{
    if (!has_ipa_extension(path))
        co_return fail(not_ipa_extension_text);
    bool exists = co_await on_blocking_pool(services, [&path] {
        // Taking the error in a variable keeps a failed lookup from throwing out of the pool task.
        std::error_code error;
        return fs::exists(fs::status(fs::path(path), error));
    });
    if (!exists)
        co_return fail(ipa_missing_text);
    // For "/home/me/App.ipa" the title is "App.ipa" and the subtitle the full path. The job stores
    // the path, not the file, so the check above holds only for the moment of queuing.
    InstallJob job = queued_job(new_uuid_v4(), std::string(path_file_name(path)), path, queued_message,
                                now_seconds(services), job_kind_install, LocalInstall{path});
    co_return co_await queue_new_job(services, state, std::move(job), install_queue_stopped_text);
}

asio::awaitable<Result<std::string>> enqueue_open_exports_folder(Services& services, AppState& state)
{
    // The folder as it is now is only the subtitle: the job resolves it again when it runs.
    auto folder = co_await on_blocking_pool(services, [&services] { return resolve_exports_dir(services); });
    // A folder that can't be resolved fails the command here, before there is a job to show.
    if (!folder)
        co_return folder.error();
    InstallJob job = queued_job(new_uuid_v4(), open_exports_title, folder->string(), queued_message,
                                now_seconds(services), job_kind_open_exports, OpenExportsFolder{});
    co_return co_await queue_new_job(services, state, std::move(job), queue_stopped_text);
}

}  // namespace dravin
