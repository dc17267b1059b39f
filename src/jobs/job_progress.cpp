#include "jobs/job_progress.h"

#include "common/unicode_text.h"
#include "platform/event_sink.h"
#include "shell/record_writers.h"
#include "shell/services.h"
#include "tools/download_progress.h"
#include "tools/tool_patterns.h"

#include <algorithm>

namespace dravin {
namespace {

// NaN compares false both ways and is stored as 0, like any value below the range.
double clamp_percent(double percent) { return percent >= 0 ? std::min(percent, 100.0) : 0.0; }

double link_percent(const JobProgressLink& link, double run_percent)
{
    return link.start_percent + (link.end_percent - link.start_percent) * run_percent / 100.0;
}

std::string job_message_from_line(std::string_view line)
{
    if (code_point_count(line) <= job_message_max_chars)
        return std::string(line);
    return cut_code_points(line, job_message_max_chars) + "…";
}

}  // namespace

void emit_install_progress(Services& services, AppState& state, const std::string& job_id, std::string phase,
                           double percent, std::string message, JobStatus status, std::optional<std::string> error)
{
    const double clamped = clamp_percent(percent);
    const bool taken = state.jobs->with([&](auto& jobs) {
        auto found = jobs.find(job_id);
        if (found == jobs.end())
            return true;
        auto& job = found->second;
        // An ended job keeps its end: a step that was still running when the cancel came
        // reports into nothing. Only the run's own end, itself an end, is written over it.
        if (!is_active(job.status) && is_active(status))
            return false;
        job.phase = phase;
        job.message = message;
        job.percent = clamped;
        job.status = status;
        job.error = error;
        return true;
    });
    if (!taken || !services.events)
        return;
    InstallProgress progress{
        .job_id = job_id,
        .phase = std::move(phase),
        .percent = clamped,
        .message = std::move(message),
        .status = status,
        .error = std::move(error),
    };
    try {
        services.events->emit("install-progress", to_json_text(progress));
    } catch (...) {
        // A page that cannot take the event changes nothing for the job.
    }
}

void emit_link_progress(const JobProgressLink& link, std::string message, double run_percent)
{
    if (!link.services || !link.state)
        return;
    emit_install_progress(*link.services, *link.state, link.job_id, link.phase, link_percent(link, run_percent),
                          std::move(message), JobStatus::Running, std::nullopt);
}

void report_link_percent(const JobProgressLink& link, std::string message, double run_percent)
{
    const double clamped = clamp_percent(run_percent);
    if (link.cells)
        store_reported_percent(*link.cells, clamped);
    emit_link_progress(link, std::move(message), clamped);
}

void handle_tool_output_line(std::string_view line, const JobProgressLink& link)
{
    const std::string stripped = strip_ansi(line);
    // A log line of the client is noise before it is read for figures: its paths and times
    // hold digits that may look like progress.
    if (stripped.empty() || is_text_log_line(stripped))
        return;
    if (auto figure = parse_download_progress(stripped)) {
        if (figure->total_bytes && link.cells)
            store_max_byte_count(*link.cells, *figure->total_bytes);
        // ideviceinstaller's "Install: CopyingApplication (40%)" is a step of the install,
        // never download progress.
        std::string message = link.phase == "install" ? std::string(install_on_iphone_message) : std::move(figure->text);
        report_link_percent(link, std::move(message), figure->percent);
        return;
    }
    if (is_tool_log_line(stripped))
        return;
    if (!link.services || !link.state)
        return;
    const double reported = link.cells ? link.cells->reported_percent.with([](double& cell) { return cell; }) : 0.0;
    const double percent = std::max(link_percent(link, reported), 1.0);
    emit_install_progress(*link.services, *link.state, link.job_id, link.phase, percent,
                          job_message_from_line(stripped), JobStatus::Running, std::nullopt);
}

boost::asio::awaitable<void> JobOutputSink::handle_tool_output_line(JobProgressLink link, std::string line)
{
    dravin::handle_tool_output_line(line, link);
    co_return;
}

}  // namespace dravin
