/*
 * Streams a release over HTTP into a file, as one blocking job on the pool. run_download checks
 * the vendor keys and the folder, then makes a single GET whose two callbacks share a Download:
 * open_target judges the response head and opens the file, and write_piece appends to it and
 * reports progress. A callback that answers false leaves its reason in that Download, and
 * run_download looks there before it interprets the HTTP reply.
 */
#include "catalog/self_update_download.h"

#include "catalog/update_folder.h"
#include "catalog/vendor_client.h"
#include "common/unicode_text.h"
#include "platform/event_sink.h"
#include "platform/update_trust.h"
#include "shell/record_writers.h"
#include "tools/device_queries.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace dravin {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file stays null until open_target accepts the head. A total of 0 means that no length was
// announced.
struct Download {
    std::filesystem::path folder;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::optional<std::string> file_error;
    bool web_page = false;
};

bool is_web_page_type(std::string_view content_type)
{
    // For "Text/HTML ; charset=utf-8" the cut and lower-casing leave "text/html ", and the loop
    // drops the trailing space. Without a semicolon, find gives npos and substr keeps the whole
    // text.
    std::string type = to_lower_ascii(content_type.substr(0, content_type.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    return type == "text/html" || type == "application/xhtml+xml";
}

// The file is created only once the server has accepted the request, so a refused download
// leaves an earlier one as it was.
bool open_target(Download& download, std::optional<std::uint64_t> content_length, std::string_view content_type)
{
    // This has to come before fopen, whose "w" mode would empty an earlier download. The "e" keeps
    // the descriptor from being inherited by programs started later.
    if (is_web_page_type(content_type)) {
        download.web_page = true;
        return false;
    }
    download.total = content_length.value_or(0);
    auto path = download.folder / downloaded_release_name;
    download.file.reset(std::fopen(path.c_str(), "wbe"));
    if (!download.file) {
        download.file_error = os_error_text(errno);
        return false;
    }
    return true;
}

bool write_piece(Services& services, Download& download, std::string_view piece)
{
    if (std::fwrite(piece.data(), 1, piece.size(), download.file.get()) != piece.size()) {
        download.file_error = os_error_text(errno);
        return false;
    }
    download.received += piece.size();
    if (services.events)
        services.events->emit("ota-progress",
                              ota_progress_payload(update_download_percent(download.received, download.total)));
    return true;
}

Result<std::string> run_download(Services& services, const std::string& url)
{
    // A build that trusts no vendor key would refuse whatever arrives: fetch nothing.
    if (!services.update_trust || !services.update_trust->has_vendor_keys())
        return fail(updates_not_accepted_text);
    auto folder = private_update_dir(services);
    if (!folder)
        return folder.error();
    Download download{.folder = *folder};
    HttpGet request{
        .url = url,
        .timeout = update_download_timeout,
        .max_redirects = 10,
        .max_body_bytes = update_size_limit,
        .on_piece = [&](std::string_view piece) { return write_piece(services, download, piece); },
        .on_head = [&](std::uint16_t, std::optional<std::uint64_t> length, std::string_view type) {
            return open_target(download, length, type);
        },
    };
    HttpReply reply = vendor_http_client(services).get(request);
    // The callbacks' own reasons go first, since they name the exact cause, such as a full disk,
    // where the reply could only tell that the transfer ended.
    if (download.file_error)
        return fail(*download.file_error);
    if (download.web_page)
        return fail(web_page_instead_of_release_text);
    // With no head there is no status to judge, so this test precedes the status check.
    if (!reply.head_received)
        return fail(service_failure_message(reply.error.value_or(HttpError{}), update_request_context));
    if (reply.status < 200 || reply.status > 299)
        return fail(service_status_message(reply.status, update_request_context));
    if (reply.error) {
        // A body that stops on the way is the connection's doing, not bad data: a release is
        // read as bytes, never decoded.
        HttpError error = *reply.error;
        if (error.kind == HttpErrorKind::DecodeFailed)
            error.kind = HttpErrorKind::Other;
        return fail(service_failure_message(error, update_body_context));
    }
    // Written bytes may still sit in the stdio buffer, so a full disk can first show here.
    // release() gives up ownership before fclose, or FileCloser would close the file a second
    // time; if fflush fails, fclose is not reached and FileCloser does the closing.
    if (std::fflush(download.file.get()) != 0 || std::fclose(download.file.release()) != 0)
        return fail(os_error_text(errno));
    return lossy_utf8((download.folder / downloaded_release_name).string());
}

}  // namespace

double update_download_percent(std::uint64_t received, std::uint64_t announced_total)
{
    // Guards the division: 50 of 200 bytes gives 25, but 50 of an unknown total gives 0.
    if (announced_total == 0)
        return 0.0;
    return static_cast<double>(received) / static_cast<double>(announced_total) * 100.0;
}

boost::asio::awaitable<Result<std::string>> download_update(Services& services, std::string url)
{
    // Capturing url by reference works because the parameter lives in the coroutine frame until
    // the awaited job is done.
    auto work = [&services, &url] { return run_download(services, url); };
    co_return co_await on_blocking_pool(services, work);
}

}  // namespace dravin
