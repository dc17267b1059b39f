/*
 * Checks how raw chunks of a tool's output become clean lines and how a run's log is kept within a
 * byte limit. The splitter carries an unfinished line from one `feed` to the next, and `finish`
 * gives up the last one. The log joins its lines with a newline and ends in a marker once
 * something had to be cut.
 */
#include "tools/output_lines.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max_line = tool_output_limit)
{
    OutputLineSplitter splitter(max_line);
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        for (auto& line : splitter.feed(chunk))
            lines.push_back(std::move(line));
    }
    // Text after the last line end comes out only here; without this call the "c" of "a\r\nb\nc"
    // would be lost.
    if (auto last = splitter.finish())
        lines.push_back(std::move(*last));
    return lines;
}

TEST(OutputLineSplitter, ChunkBorders)
{
    using Lines = std::vector<std::string>;
    const std::string long_line(5000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines want;
    };
    // The two bytes of a character, \xd0 and \x96, must be joined before decoding, or the split
    // row could not give back one letter.
    const Case cases[] = {
        {"CR, CR LF, LF and an unended last line", {"a\r\nb\nc"}, {"a", "b", "c"}},
        {"CR LF split between reads", {"a\r", "\nb"}, {"a", "b"}},
        {"progress redrawn with CR", {"\r 10%\r 20%", "\r 30%\n"}, {"10%", "20%", "30%"}},
        {"a long line over three reads", {long_line.substr(0, 2048), long_line.substr(2048, 2048), long_line.substr(4096) + "\n"},
         {long_line}},
        {"blank lines leave nothing", {"   \n\r\n\t\r"}, {}},
        {"a character split across reads", {"\xd0", "\x96\n"}, {"Ж"}},
        {"invalid bytes become U+FFFD", {"a\xff" "b\n"}, {"a\xef\xbf\xbd" "b"}},
        {"Unicode white space trimmed", {"\u3000 text\u00a0\n"}, {"text"}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.chunks), c.want);
    }
}

TEST(OutputLineSplitter, OverlongLineKeepsItsHead)
{
    // The limit keeps "abcde" and drops the rest up to the newline, including "ijk" from the
    // second chunk; "next" starts with a fresh count.
    EXPECT_EQ(split({"abcdefgh", "ijk\nnext"}, 5), (std::vector<std::string>{"abcde", "next"}));
}

TEST(RunLog, KeepsTheHeadAndMarksTheCut)
{
    RunLog log(10);
    log.append("1234");
    log.append("5678");  // 4 + 1 + 4 = 9 bytes
    log.append("абв");   // no room is left after the separator
    log.append("ignored");
    EXPECT_EQ(log.joined(), std::string("1234\n5678\n") + tool_output_cut_marker);

    RunLog wide(12);
    wide.append("1234");
    wide.append("абвг");  // 7 bytes of room: three letters, never half of the fourth
    EXPECT_EQ(wide.joined(), std::string("1234\nабв\n") + tool_output_cut_marker);

    RunLog empty;
    EXPECT_EQ(empty.joined(), "");
}

}  // namespace
}  // namespace dravin
