/*
 * Turns one line of the client's output into a percent, its display text and, where the line gave
 * sizes, a byte total. parse_download_progress strips the ANSI codes, then tries a percent, a pair
 * of counts and a pair of sizes with units, in that order. Both pairs are scaled to whole bytes
 * and share download_progress_text for the division. The log filter at the end is separate and
 * compares characters without the patterns. Nothing is kept between calls, so a line is judged
 * without regard to earlier ones.
 */
#include "tools/download_progress.h"

#include "common/unicode_text.h"
#include "tools/tool_patterns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace dravin {
namespace {

// A figure as the client prints it, with "," or "." before the fraction. Digits of other
// scripts match the patterns but do not read as a number.
std::optional<double> read_number(std::string_view text)
{
    std::string normal(text);
    std::replace(normal.begin(), normal.end(), ',', '.');
    double value = 0;
    // from_chars ignores the locale and takes only "." before the fraction, hence the replacement
    // above. It stops at the first character it cannot use, so asking for the very end refuses
    // "12.5.1" instead of reading 12.5.
    auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (end != normal.data() + normal.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Digits beyond the float's range still read, as a float reads them: too large is
        // infinite, too small is zero.
        std::string_view whole = std::string_view(normal).substr(0, normal.find('.'));
        // The value is left untouched when out of range, so the digits decide: a nonzero one
        // before the point means too large, none there means too small.
        bool too_large = whole.find_first_not_of('0') != std::string_view::npos;
        return too_large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // An empty text ends up here: its start is also its end, so the length check above lets it
    // pass.
    if (error != std::errc())
        return std::nullopt;
    return value;
}

std::uint64_t to_byte_count(double value)
{
    double rounded = std::round(value);  // halves away from zero
    // Written as a negation so that NaN gives 0 too, along with zero and negative numbers.
    if (!(rounded > 0))
        return 0;
    // 2^64 is the first double that does not fit, and casting it would be undefined. The 64-bit
    // maximum itself has no exact double, so it cannot serve as the bound.
    if (rounded >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// NaN fails the comparison and becomes 0; an infinite figure becomes 100.
double clamp_percent(double percent) { return percent >= 0 ? std::min(percent, 100.0) : 0.0; }

// Unreadable ends the search: a matched figure whose number does not read gives nothing.
enum class Attempt { NoMatch, Unreadable, Found };

Attempt from_counts(std::string_view line, std::optional<DownloadProgress>& found)
{
    re2::StringPiece done_text, total_text;
    if (!re2::RE2::PartialMatch(line, count_progress_regex(), &done_text, &total_text))
        return Attempt::NoMatch;
    auto done = read_number(done_text);
    auto total = read_number(total_text);
    if (!done || !total)
        return Attempt::Unreadable;
    constexpr double mebibyte = 1024.0 * 1024.0;
    // "12/26" becomes 12582912 of 27262976 bytes, which is 46.15 percent and shows as 46%.
    std::uint64_t total_bytes = to_byte_count(*total * mebibyte);
    // A total that rounds to no bytes gives no progress, as in the size form.
    if (total_bytes == 0)
        return Attempt::NoMatch;
    found = download_progress_text(to_byte_count(*done * mebibyte), total_bytes);
    found->total_bytes = total_bytes;
    return Attempt::Found;
}

Attempt from_sizes(std::string_view line, std::optional<DownloadProgress>& found)
{
    re2::StringPiece done_text, done_unit, total_text, total_unit;
    if (!re2::RE2::PartialMatch(line, size_progress_regex(), &done_text, &done_unit, &total_text, &total_unit))
        return Attempt::NoMatch;
    auto done = read_number(done_text);
    auto total = read_number(total_text);
    if (!done || !total)
        return Attempt::Unreadable;
    // "12.5 MB / 100 MB" becomes 13107200 of 104857600 bytes. The percent field keeps 12.5 while
    // the text shows 12%, the half going to the even number.
    std::uint64_t done_bytes = to_byte_count(apply_size_unit(*done, done_unit));
    std::uint64_t total_bytes = to_byte_count(apply_size_unit(*total, total_unit));
    if (total_bytes == 0)
        return Attempt::NoMatch;
    found = download_progress_text(done_bytes, total_bytes);
    found->total_bytes = total_bytes;
    return Attempt::Found;
}

}  // namespace

std::string download_percent_text(double percent)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return "Загрузка IPA… " + std::to_string(static_cast<long long>(std::nearbyint(percent))) + "%";
}

DownloadProgress download_progress_text(std::uint64_t done, std::uint64_t total)
{
    double percent = 0;
    if (total != 0)
        percent = std::min(100.0, static_cast<double>(done) / static_cast<double>(total) * 100.0);
    return DownloadProgress{.text = download_percent_text(percent), .percent = percent, .total_bytes = std::nullopt};
}

double apply_size_unit(double number, std::string_view unit)
{
    std::string upper(unit);
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "GB")
        return number * 1073741824.0;
    if (upper == "MB")
        return number * 1048576.0;
    if (upper == "KB")
        return number * 1024.0;
    return number;
}

std::optional<DownloadProgress> parse_download_progress(std::string_view raw_line)
{
    std::string line = strip_ansi(raw_line);
    if (line.empty())
        return std::nullopt;

    re2::StringPiece percent_text;
    if (re2::RE2::PartialMatch(line, percent_regex(), &percent_text)) {
        // A percent that reads wins over sizes in the same line and leaves total_bytes empty. One
        // that does not read falls through to the pairs, whereas an unreadable pair of counts ends
        // the search.
        if (auto percent = read_number(percent_text)) {
            double clamped = clamp_percent(*percent);
            return DownloadProgress{.text = download_percent_text(clamped), .percent = clamped, .total_bytes = std::nullopt};
        }
    }
    std::optional<DownloadProgress> found;
    switch (from_counts(line, found)) {
    case Attempt::Found:
        return found;
    case Attempt::Unreadable:
        return std::nullopt;
    case Attempt::NoMatch:
        break;
    }
    if (from_sizes(line, found) == Attempt::Found)
        return found;
    return std::nullopt;
}

bool is_text_log_line(std::string_view line)
{
    auto digits = [&line](std::size_t at, std::size_t count) {
        return line.size() >= at + count &&
               std::all_of(line.begin() + at, line.begin() + at + count, [](char c) { return c >= '0' && c <= '9'; });
    };
    // zerolog's console time "3:04PM": one or two digits, a colon, two digits, AM or PM.
    std::size_t hour = digits(0, 2) ? 2 : digits(0, 1) ? 1 : 0;
    // The shortest line that passes with a one-digit hour is "3:04PM INF", 10 characters or hour +
    // 9. This check keeps the indexing and both substr calls below inside the line.
    if (hour == 0 || line.size() < hour + 9 || line[hour] != ':' || !digits(hour + 1, 2))
        return false;
    std::string_view rest = line.substr(hour + 3);
    if (!rest.starts_with("AM ") && !rest.starts_with("PM "))
        return false;
    std::string_view level = rest.substr(3, 3);
    static constexpr std::string_view levels[] = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL", "PNC", "???"};
    if (std::find(std::begin(levels), std::end(levels), level) == std::end(levels))
        return false;
    // The level has to end the line or be followed by a space, so "3:04PM INFO" does not count.
    return rest.size() == 6 || rest[6] == ' ';
}

bool is_tool_log_line(std::string_view line)
{
    // The lowered copy serves the tests here, but is_text_log_line gets the original because it
    // compares AM, PM and the levels in upper case. The bare words must be the whole line:
    // "download 45%" is not filtered.
    std::string lowered = to_lower_ascii(line);
    return lowered.starts_with("{") || lowered.find("level=") != std::string::npos || lowered == "download" ||
           lowered == "purchase" || is_text_log_line(line);
}

}  // namespace dravin
