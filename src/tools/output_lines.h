#pragma once
// Turns the bytes a tool prints into the lines of its run log.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

// A runaway tool must not exhaust memory: a run keeps at most this much of its output.
inline constexpr std::size_t tool_output_limit = 16u * 1024 * 1024;

// Cuts a byte stream into lines at LF or CR (the App Store client redraws its progress bar
// with a bare CR), decodes each as UTF-8 with invalid bytes replaced, trims it and drops
// it when nothing is left. A line may span any number of chunks; beyond `max_line_bytes`
// the rest of that line is dropped.
class OutputLineSplitter {
public:
    explicit OutputLineSplitter(std::size_t max_line_bytes = tool_output_limit) : max_line_bytes_(max_line_bytes) {}

    // The lines that this chunk completes, in order.
    std::vector<std::string> feed(std::string_view chunk);
    // What is still pending when the stream ends.
    std::optional<std::string> finish();

private:
    void append_pending(std::string_view bytes);
    std::optional<std::string> take_line();

    std::size_t max_line_bytes_;
    std::string pending_;
};

// The lines of one run, joined with LF at the end. Keeps the head of the output up to
// `limit` bytes and then one marker line.
class RunLog {
public:
    explicit RunLog(std::size_t limit = tool_output_limit) : limit_(limit) {}

    void append(std::string_view line);
    std::string joined() const;
    void clear();

private:
    std::size_t limit_;
    std::size_t kept_bytes_ = 0;
    bool cut_ = false;
    std::vector<std::string> lines_;
};

inline constexpr const char* tool_output_cut_marker = "[вывод сокращён: сохранены первые 16 МиБ]";

}  // namespace dravin
