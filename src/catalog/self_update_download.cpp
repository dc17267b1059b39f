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

struct Download {
    std::filesystem::path folder;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::optional<std::string> file_error;
};

// The file is created only once the server has accepted the request, so a refused download
// leaves an earlier one as it was.
bool open_target(Download& download, std::optional<std::uint64_t> content_length)
{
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
        return fail(unsigned_release_text);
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
        .on_head = [&](std::uint16_t, std::optional<std::uint64_t> length) { return open_target(download, length); },
    };
    HttpReply reply = vendor_http_client(services).get(request);
    if (download.file_error)
        return fail(*download.file_error);
    if (!reply.head_received)
        return fail(service_failure_message(reply.error.value_or(HttpError{}), update_request_context));
    if (reply.status < 200 || reply.status > 299)
        return fail(service_status_message(reply.status, update_request_context));
    if (reply.error)
        return fail(service_failure_message(*reply.error, update_body_context));
    if (std::fflush(download.file.get()) != 0 || std::fclose(download.file.release()) != 0)
        return fail(os_error_text(errno));
    return lossy_utf8((download.folder / downloaded_release_name).string());
}

}  // namespace

double update_download_percent(std::uint64_t received, std::uint64_t announced_total)
{
    if (announced_total == 0)
        return 0.0;
    return static_cast<double>(received) / static_cast<double>(announced_total) * 100.0;
}

boost::asio::awaitable<Result<std::string>> download_update(Services& services, std::string url)
{
    auto work = [&services, &url] { return run_download(services, url); };
    co_return co_await on_blocking_pool(services, work);
}

}  // namespace dravin
