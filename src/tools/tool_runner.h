#pragma once
// Runs one outside tool as a hidden child process with a time-out, collects its output
// line by line, hands each line to the install job that ordered the run, and stops the
// tool when the job is cancelled or the time-out passes.

#include "common/result.h"
#include "shell/app_state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

struct Services;

// The tie of a tool run to the install job that ordered it. Copies share the two cells.
struct JobProgressLink {
    Services* services = nullptr;
    AppState* state = nullptr;
    std::string job_id;
    std::string phase;  // "download" or "install"
    std::shared_ptr<ProgressCells> cells;
    double start_percent = 0;
    double end_percent = 100;
};

JobProgressLink job_progress_link(Services& services, AppState& state, std::string job_id, std::string phase,
                                  double start_percent, double end_percent);

// What the job library does with each output line of a linked run (trimmed, never empty),
// with the run's secrets masked as in its failure texts.
// The reader waits for it before it takes the next line of that stream. Lines that arrive
// after the run was cancelled or timed out are not handed on.
class ToolOutputSink {
public:
    virtual ~ToolOutputSink() = default;
    virtual boost::asio::awaitable<void> handle_tool_output_line(JobProgressLink link, std::string line) = 0;
};

struct ToolRunRequest {
    std::string path;
    std::vector<std::string> args;  // passed one by one, no shell in between
    std::chrono::nanoseconds timeout{};
    std::optional<JobProgressLink> link;  // a linked run can be cancelled through its job
    // Replaced by "********" in every failure text and every line handed on of the run; the
    // value that follows "--keychain-passphrase" in `args` counts without being listed.
    std::vector<std::string> secrets;
};

enum class ToolFailureKind { StartFailed, WaitFailed, Cancelled, TimedOut, ExitCode };

// A failed run: the user text, and what the tool said for callers that classify it.
struct ToolFailure {
    ToolFailureKind kind = ToolFailureKind::StartFailed;
    int exit_code = 0;         // ExitCode only
    std::string clean_output;  // ExitCode only: the output without colour codes, secrets masked
    std::string text;          // the user text
};

struct ToolOutcome {
    // The non-empty trimmed lines of both streams, joined with LF; for a cancelled or
    // timed-out run, those read until it was stopped.
    std::string output;
    std::optional<ToolFailure> failure;
    bool ok() const { return !failure.has_value(); }
};

// Succeeds when the tool started and ended by itself within the time-out with exit code 0.
// Run from a coroutine on the runtime's executor; never blocks a thread.
boost::asio::awaitable<ToolOutcome> run_tool(Services& services, ToolRunRequest request);
// The same, answering the output or the failure's user text.
boost::asio::awaitable<Result<std::string>> run_helper_tool(Services& services, ToolRunRequest request);

// The text a keyword test reads for a failure: the tool's clean output, then the user text.
std::string failure_keyword_text(const ToolFailure& failure);

inline constexpr const char* tool_start_failed_text = "Не удалось запустить вспомогательный компонент Dravin.";
inline constexpr const char* tool_no_output_text = "Не удалось получить ответ вспомогательного компонента.";
inline constexpr const char* tool_no_log_text = "Не удалось получить журнал вспомогательного компонента.";
inline constexpr const char* tool_wait_failed_text = "Не удалось дождаться завершения вспомогательного компонента.";
inline constexpr const char* tool_cancelled_text = "Загрузка отменена";

}  // namespace dravin
