/*
 * Turns raw tool output into clean lines and stores them within a byte limit. OutputLineSplitter
 * gathers bytes in pending_ until a line ends; its caller feeds the chunks in order and calls
 * finish after the last one to get an unended line. RunLog takes finished lines one by one and
 * stops for good once the limit is passed, until clear.
 */
#include "tools/output_lines.h"

#include "common/unicode_text.h"

#include <algorithm>

namespace dravin {
namespace {

// The longest head of `text` of at most `bytes` bytes that does not end inside a character.
std::string_view utf8_head(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte left out. If it is a continuation byte, the cut splits a
    // character, so end moves back to the lead byte: "aя" cut at 2 gives "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

void OutputLineSplitter::append_pending(std::string_view bytes)
{
    // The comparison keeps the unsigned subtraction from wrapping.
    std::size_t room = max_line_bytes_ > pending_.size() ? max_line_bytes_ - pending_.size() : 0;
    pending_.append(bytes.substr(0, std::min(room, bytes.size())));
}

std::optional<std::string> OutputLineSplitter::take_line()
{
    // Decoding waits for the whole line, so a character split between two chunks is joined before
    // invalid bytes are replaced.
    std::string line = trim_unicode(lossy_utf8(pending_));
    pending_.clear();
    if (line.empty())
        return std::nullopt;
    return line;
}

std::vector<std::string> OutputLineSplitter::feed(std::string_view chunk)
{
    std::vector<std::string> lines;
    while (!chunk.empty()) {
        // CRLF needs no special case, even across chunks: the LF ends an empty line, which
        // take_line drops.
        auto end = chunk.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            append_pending(chunk);
            break;
        }
        append_pending(chunk.substr(0, end));
        if (auto line = take_line())
            lines.push_back(std::move(*line));
        chunk.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> OutputLineSplitter::finish() { return take_line(); }

void RunLog::append(std::string_view line)
{
    if (cut_)
        return;
    // The extra byte is the LF that joined puts before each line but the first, so kept_bytes_
    // equals the joined size until the cut.
    std::size_t cost = line.size() + (lines_.empty() ? 0 : 1);
    if (kept_bytes_ + cost <= limit_) {
        lines_.emplace_back(line);
        kept_bytes_ += cost;
        return;
    }
    std::size_t separator = lines_.empty() ? 0 : 1;
    // With limit 10 and "abcd" kept, "efghij" costs 7 and does not fit; room is 10 - 4 - 1 = 5, so
    // "efghi" is kept. The marker comes on top of the limit.
    std::size_t room = limit_ > kept_bytes_ + separator ? limit_ - kept_bytes_ - separator : 0;
    if (auto head = utf8_head(line, room); !head.empty())
        lines_.emplace_back(head);
    lines_.emplace_back(tool_output_cut_marker);
    cut_ = true;
}

std::string RunLog::joined() const
{
    std::string text;
    for (const auto& line : lines_) {
        // Compares addresses, not text, so a later line equal to the first still gets its LF.
        if (&line != &lines_.front())
            text += '\n';
        text += line;
    }
    return text;
}

void RunLog::clear()
{
    lines_.clear();
    kept_bytes_ = 0;
    cut_ = false;
}

}  // namespace dravin
