/*
 * Turns the size of a growing file into percents, and runs that reporting beside the download
 * itself. run_beside_ticker spawns report_download_progress as a second coroutine; that loop
 * waits, searches the folders and hands the size to DownloadTicker::tick, which chooses between a
 * measured percent and a guess from elapsed time. The two coroutines share an atomic stop flag and
 * a channel that carries the ticker's end back. The flag must be raised before the channel is
 * awaited, or the wait would last as long as the ticker kept running.
 */
#include "jobs/download_ticker.h"

#include "jobs/job_progress.h"
#include "tools/device_queries.h"
#include "tools/download_progress.h"
#include "tools/ipa_files.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>

namespace dravin {
namespace {

namespace asio = boost::asio;

// The estimate of a download that has not told its size: 2 % plus 0.35 % per whole second,
// at most 18 %, nothing during the first two seconds.
constexpr std::int64_t estimate_delay_seconds = 2;
constexpr double estimate_start = 2;
constexpr double estimate_step = 0.35;
constexpr double estimate_limit = 18;

// Near the top of the range a plain sum would wrap to a small number and make a huge file look
// smaller than the baseline.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

DownloadTicker::DownloadTicker(JobProgressLink link, std::uint64_t baseline_bytes)
    : link_(std::move(link)), baseline_bytes_(baseline_bytes), largest_seen_(baseline_bytes)
{
}

void DownloadTicker::tick(std::optional<std::uint64_t> found_bytes, std::chrono::nanoseconds elapsed)
{
    // A size of zero counts as nothing found, so an empty file does not reset the largest size
    // seen.
    if (found_bytes && *found_bytes != 0) {
        const std::uint64_t size = *found_bytes;
        // With a baseline of 50 MiB, a file of 30 MiB is new, since 30 + 10 is below 50, and
        // counting restarts at 30. One of 45 MiB is not, and the largest size stays 50.
        if (saturating_add(size, fresh_file_margin_bytes) < baseline_bytes_) {
            fresh_file_ = true;
            largest_seen_ = size;
        } else if (size > largest_seen_) {
            largest_seen_ = size;
        }
    }
    if (!link_.cells)
        return;
    const auto total = link_.cells->largest_total_bytes.with([](auto& cell) { return cell; });
    const std::uint64_t done = fresh_file_ ? largest_seen_ : std::max(largest_seen_, baseline_bytes_);

    // A zero total would divide by zero, so it goes to the estimate, as does a download with no
    // bytes yet. 30 MiB of 120 gives 25 %; a file larger than its total is held at 100.
    if (total && *total != 0 && done != 0) {
        const double percent =
            std::min(static_cast<double>(done) / static_cast<double>(*total) * 100.0, 100.0);
        report_link_percent(link_, download_percent_text(percent), percent);
        return;
    }

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (seconds < estimate_delay_seconds)
        return;
    // Ten seconds give 2 + 0.35 * 10 = 5.5 %. The limit is reached at 46 seconds, as 45 still give
    // 17.75.
    const double estimate =
        std::clamp(estimate_start + estimate_step * static_cast<double>(seconds), estimate_start, estimate_limit);
    // The client's own higher figure wins; compare and store under one hold of the cell.
    const bool send = link_.cells->reported_percent.with([&](double& cell) {
        if (cell > estimate)
            return false;
        cell = estimate;
        return true;
    });
    if (send)
        emit_link_progress(link_, download_percent_text(estimate), estimate);
}

asio::awaitable<void> report_download_progress(DownloadTickerInputs inputs, StopFlag stop)
{
    try {
        const auto started = std::chrono::steady_clock::now();
        DownloadTicker ticker(inputs.link, inputs.baseline_bytes);
        asio::steady_timer timer(co_await asio::this_coro::executor);
        Services* services = inputs.link.services;
        while (!stop->load()) {
            timer.expires_after(download_tick_interval);
            // The wait's error comes back as a value and is dropped, so a wait cut short does not
            // throw here.
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            auto look = [&inputs] {
                return find_downloaded_ipa(inputs.search_dirs, inputs.bundle_id, inputs.app_store_id,
                                           inputs.passed_over);
            };
            std::optional<std::uint64_t> found =
                services ? co_await on_blocking_pool(*services, look) : look();
            ticker.tick(found, std::chrono::steady_clock::now() - started);
        }
    } catch (...) {
        // A ticker that fails only stops reporting; the download goes on.
    }
}

namespace {

// Sets the flag however the scope is left.
class StopOnExit {
public:
    explicit StopOnExit(StopFlag stop) : stop_(std::move(stop)) {}
    // A destroyed copy would raise the flag while the download is still running.
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;
    ~StopOnExit() { stop_->store(true); }

private:
    StopFlag stop_;
};

}  // namespace

asio::awaitable<ToolOutcome> run_beside_ticker(DownloadTickerInputs inputs,
                                               std::function<asio::awaitable<ToolOutcome>()> run)
{
    auto executor = co_await asio::this_coro::executor;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The ticker says when it has ended through a one-slot channel.
    auto ticker_done =
        std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(executor, 1);
    // The handler runs whether the ticker returned or threw. The channel's slot keeps the message
    // if the ticker ends before the receive below, and the handler's own share keeps the channel
    // alive if this coroutine has already left by an exception.
    asio::co_spawn(executor, report_download_progress(std::move(inputs), stop),
                   [ticker_done](std::exception_ptr) { ticker_done->try_send(boost::system::error_code{}); });
    ToolOutcome outcome;
    {
        // The inner scope ends before the receive, which is what raises the flag in time. If run
        // throws, the receive is skipped.
        StopOnExit stop_ticker(stop);
        outcome = co_await run();
    }
    co_await ticker_done->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return outcome;
}

}  // namespace dravin
