#pragma once
// The one way a job's progress changes while it runs: the job table is written first, then
// "install-progress" goes to the page. Tool runs made for a job map their own 0 to 100 onto
// the slice of the job's scale that the link names, and their output lines become the
// job's message.

#include "shell/app_state.h"
#include "tools/tool_runner.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

// The message of a job while it installs on the iPhone, also for the install tool's figures.
inline constexpr const char* install_on_iphone_message = "Установка на iPhone";

struct Services;

// Updates the job with that id (percent clamped to 0..100; an error of none clears an
// earlier one) and sends the event, also for an id that is not in the table. A report of a
// queued or running status on a job that has ended (done, failed or cancelled) is dropped:
// the table keeps the end and no event is sent. Never fails; takes the table lock for the
// update alone and emits outside it. Any thread.
void emit_install_progress(Services& services, AppState& state, const std::string& job_id, std::string phase,
                           double percent, std::string message, JobStatus status, std::optional<std::string> error);

// The run's own percent `p` placed in the link's slice; status running, no error.
void emit_link_progress(const JobProgressLink& link, std::string message, double run_percent);
// Keeps `p` (clamped) as the link's last reported percent, then emits it.
void report_link_percent(const JobProgressLink& link, std::string message, double run_percent);

// One trimmed, non-empty output line of a linked run: a progress figure moves the percent,
// a plain line becomes the message (cut to 180 characters and "…"), log noise changes
// nothing.
void handle_tool_output_line(std::string_view line, const JobProgressLink& link);

// Lines longer than this many characters are cut for the job card.
inline constexpr std::size_t job_message_max_chars = 180;

// What the runner calls for each line of a run made for a job (`Services::tool_output`).
class JobOutputSink final : public ToolOutputSink {
public:
    boost::asio::awaitable<void> handle_tool_output_line(JobProgressLink link, std::string line) override;
};

}  // namespace dravin
