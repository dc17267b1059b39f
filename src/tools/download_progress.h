#pragma once
// Progress figures in the App Store client's download output, and the filter for lines
// that are its log noise rather than news for the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct DownloadProgress {
    std::string text;  // "Загрузка IPA… 45%"
    double percent = 0;  // 0 to 100
    std::optional<std::uint64_t> total_bytes;  // when the line gave sizes
};

// Reads "45%", then "12/26" (mebibytes), then "12.5 MB / 100 MB" from one line.
std::optional<DownloadProgress> parse_download_progress(std::string_view line);

// "GB", "MB" and "KB" in any ASCII case scale by powers of 1024; any other unit is bytes.
double apply_size_unit(double number, std::string_view unit);

// The percent of `done` in `total` (0 when the total is 0, at most 100) and its text, the
// percent rounded to the nearest whole number with halves going to the even one.
DownloadProgress download_progress_text(std::uint64_t done, std::uint64_t total);
std::string download_percent_text(double percent);

// True for the client's JSON and `level=` log lines, its text-mode log lines and the bare
// words download and purchase.
bool is_tool_log_line(std::string_view line);

// A log line of the client's text mode, colour codes already removed: a time such as
// "3:04PM", a three-letter level, then the message and key=value pairs.
bool is_text_log_line(std::string_view line);

}  // namespace dravin
