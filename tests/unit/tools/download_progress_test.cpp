/*
 * Checks how a line of download output becomes a percentage, a status text and, where known, a
 * total in bytes, and which lines count as tool logs. These are plain function calls on fixed
 * strings, with no tools or runtime involved. parse_download_progress reads a line,
 * apply_size_unit turns a figure with a unit into bytes, and download_progress_text builds the
 * same kind of status from byte counts. The tables mostly hold edge cases of rounding, units and
 * number range.
 */
#include "tools/download_progress.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

TEST(ParseDownloadProgress, Table)
{
    struct Case {
        const char* name;
        std::string line;
        // Empty when the line must yield no progress at all; text and total are then not compared.
        std::optional<double> percent;
        std::string text;
        std::optional<std::uint64_t> total;
    };
    // A percent sign outranks the counts: the client's bar gives 45, not 12/26, and no total.
    // Counts without units are mebibytes, so 5/10 has a total of 10 * 1048576 = 10485760 bytes. A
    // total of 0,0000002 comes to about 0.2 bytes, rounds to zero and is skipped, after which
    // sizes later in the line can still match.
    const Case cases[] = {
        {"the client's bar", "\rdownloading  45% |█████     | (12/26 MB, 3.2 MB/s)", 45, "Загрузка IPA… 45%", std::nullopt},
        {"comma and a space", "45,6 %", 45.6, "Загрузка IPA… 46%", std::nullopt},
        {"the last three digits, clamped", "1234%", 100, "Загрузка IPA… 100%", std::nullopt},
        {"colour codes removed first", "\x1b[32m7%\x1b[0m", 7, "Загрузка IPA… 7%", std::nullopt},
        {"no-break space before the sign", "12\u00a0%", 12, "Загрузка IPA… 12%", std::nullopt},
        {"mebibyte counts", "5/10", 50, "Загрузка IPA… 50%", 10485760},
        {"counts with a fraction", "1,5 / 3", 50, "Загрузка IPA… 50%", 3145728},
        {"zero total without units", "0/0", std::nullopt, "", std::nullopt},
        {"a total that rounds to no bytes gives nothing", "9/0,0000002", std::nullopt, "", std::nullopt},
        {"after such a total the sizes still count", "9/0,0000002 (5 MB / 10 MB)", 50, "Загрузка IPA… 50%",
         10485760},
        {"a count beyond a float's range reads as infinite", std::string(400, '9') + "/5", 100, "Загрузка IPA… 100%",
         5242880},
        {"a count too small for a float reads as zero", "0." + std::string(400, '0') + "1/5", 0, "Загрузка IPA… 0%",
         5242880},
        {"sizes", "12.5 MB / 100 MB", 12.5, "Загрузка IPA… 12%", 104857600},
        {"sizes in any case", "512 kb/1 Gb", 100.0 * 512 * 1024 / 1073741824.0, "Загрузка IPA… 0%", 1073741824},
        {"bytes", "1 B / 4 b", 25, "Загрузка IPA… 25%", 4},
        {"done above total is 100", "3 MB / 2 MB", 100, "Загрузка IPA… 100%", 2097152},
        {"Arabic-Indic digits match but do not read", "٤٥%", std::nullopt, "", std::nullopt},
        {"no figure", "downloading", std::nullopt, "", std::nullopt},
        {"empty after colour codes", "\x1b[0m", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_download_progress(c.line);
        // Presence is compared first, so the values below are read only when both sides have one.
        ASSERT_EQ(got.has_value(), c.percent.has_value());
        if (!got)
            continue;
        EXPECT_DOUBLE_EQ(got->percent, *c.percent);
        EXPECT_EQ(got->text, c.text);
        EXPECT_EQ(got->total_bytes, c.total);
    }
}

TEST(DownloadProgressText, HalvesGoToEven)
{
    struct Case {
        std::uint64_t done, total;
        const char* want;
    };
    // Exact halves round to the even neighbour: 1/8 is 12.5 and shows 12, while 3/8 is 37.5 and
    // shows 38. A total of zero gives 0 without dividing.
    const Case cases[] = {
        {1, 8, "Загрузка IPA… 12%"}, {3, 8, "Загрузка IPA… 38%"}, {5, 8, "Загрузка IPA… 62%"},
        {7, 8, "Загрузка IPA… 88%"}, {1, 200, "Загрузка IPA… 0%"}, {126, 1000, "Загрузка IPA… 13%"},
        {7, 0, "Загрузка IPA… 0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(download_progress_text(c.done, c.total).text, c.want);
    }
    EXPECT_EQ(download_progress_text(7, 0).percent, 0);
}

TEST(ApplySizeUnit, Table)
{
    // Units are powers of 1024 in any letter case. An unknown unit such as TB leaves the number
    // unchanged.
    EXPECT_EQ(apply_size_unit(2, "gb"), 2147483648.0);
    EXPECT_EQ(apply_size_unit(2, "Mb"), 2097152.0);
    EXPECT_EQ(apply_size_unit(2, "KB"), 2048.0);
    EXPECT_EQ(apply_size_unit(2, "B"), 2.0);
    EXPECT_EQ(apply_size_unit(2, "TB"), 2.0);
}

TEST(IsToolLogLine, Table)
{
    struct Case {
        std::string line;
        bool want;
    };
    // A bare command name counts only as the whole line, so "download started" is no log line. In
    // text mode the clock needs an hour of one or two digits, two-digit minutes and AM or PM
    // directly after, then a three-letter level that ends there: WRN alone passes, INFO does not.
    const Case cases[] = {
        {"{\"level\":\"info\"}", true}, {"time=1 LEVEL=debug msg=x", true}, {"DOWNLOAD", true},
        {"purchase", true},            {"download started", false},       {"", false},
        {"Installing app", false},
        // The stock client's text mode, colour codes removed.
        {"3:04PM INF email=a@b.c name=\"Jane Doe\" success=true", true},
        {"11:59AM ERR error=\"license is required\" success=false", true},
        {"12:00PM DBG sending request", true},
        {"3:04PM WRN", true},
        {"3:04PM INFO x=1", false},
        {"3:04 PM INF x=1", false},
        {"103:04PM INF x=1", false},
        {"3:4PM INF x=1", false},
        {"Install: CopyingApplication (40%)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_tool_log_line(c.line), c.want);
    }
}

}  // namespace
}  // namespace dravin
