#pragma once
// Keeps a download's job moving while the App Store client is quiet: every 350 ms the size
// of the file being written becomes a percent once the client has reported the total, and
// before that a slow estimate creeps from 2 % to at most 18 %. It reports through the same
// link as the client's own progress lines, so both feed one percent cell.

#include "tools/tool_runner.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

inline constexpr std::chrono::milliseconds download_tick_interval{350};
// A file this much smaller than the one seen before the download is a new file in its place.
inline constexpr std::uint64_t fresh_file_margin_bytes = 10ull * 1024 * 1024;

// The measuring and reporting of one tick, apart from the waiting, so it can be driven with
// any clock.
class DownloadTicker {
public:
    DownloadTicker(JobProgressLink link, std::uint64_t baseline_bytes);

    // `found_bytes` is what the search folders hold of the application now (none when
    // nothing); `elapsed` is the time since the ticker started.
    void tick(std::optional<std::uint64_t> found_bytes, std::chrono::nanoseconds elapsed);

private:
    JobProgressLink link_;
    std::uint64_t baseline_bytes_;
    std::uint64_t largest_seen_;
    bool fresh_file_ = false;
};

struct DownloadTickerInputs {
    JobProgressLink link;  // a copy of the download run's link, sharing its cells
    std::vector<std::filesystem::path> search_dirs;
    std::string bundle_id;
    std::optional<std::string> app_store_id;
    std::uint64_t baseline_bytes = 0;
    // Complete IPAs there before the download: other versions, not what is being written.
    std::vector<std::filesystem::path> passed_over;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Ticks until `stop` is set (tested before each wait). Lists the folders on the blocking
// pool. Never fails.
boost::asio::awaitable<void> report_download_progress(DownloadTickerInputs inputs, StopFlag stop);

// Runs `run` with the ticker beside it and answers its outcome. The ticker stops on every way
// out of `run`, an exception included (it then ends at its next tick); after a normal answer
// it has already ended.
boost::asio::awaitable<ToolOutcome> run_beside_ticker(DownloadTickerInputs inputs,
                                                      std::function<boost::asio::awaitable<ToolOutcome>()> run);

}  // namespace dravin
