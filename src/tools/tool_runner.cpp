#include "tools/tool_runner.h"

#include "platform/environment.h"
#include "platform/process_conventions.h"
#include "shell/services.h"
#include "tools/child_process.h"
#include "tools/output_lines.h"
#include "tools/tool_messages.h"
#include "tools/tool_paths.h"
#include "tools/tool_patterns.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace dravin {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto poll_interval = std::chrono::milliseconds(100);
// After the tool has ended, how long a process it left behind may keep a pipe open before
// the tool's group is killed.
constexpr auto drain_grace = std::chrono::milliseconds(200);
// After that kill, how long a pipe may still stay open (a process that left the group keeps
// it) before it is closed unread. Long enough for any output handler to finish its line.
constexpr auto orphan_pipe_bound = std::chrono::seconds(5);
// How often the pipes are asked whether their writers are gone while a reader is still busy.
constexpr auto hangup_check_interval = std::chrono::milliseconds(20);
constexpr std::size_t read_chunk_bytes = 2048;

// Everything of one run that its coroutines share. All of them run on one strand, so the
// log and the counters need no lock.
struct RunState {
    explicit RunState(const asio::any_io_executor& strand) : poll_timer(strand), readers_event(strand) {}

    std::unique_ptr<ChildProcess> child;
    std::array<std::optional<PipeReader>, 2> pipes;
    RunLog log;
    std::optional<JobProgressLink> link;
    ToolOutputSink* sink = nullptr;
    std::vector<std::string> secrets;  // masked in every line handed to the sink
    // Set once a cancel or time-out has decided the run: later lines change nothing.
    bool muted = false;
    bool exited = false;
    bool watching_exit = false;
    int readers_running = 0;
    asio::steady_timer poll_timer;     // woken early when the child ends
    asio::steady_timer readers_event;  // woken whenever a reader ends
};

std::string masked_with(std::string text, const std::vector<std::string>& secrets)
{
    for (const auto& secret : secrets)
        text = mask_secret(text, secret);
    return text;
}

// A line as the job may show it: masked as failure texts are. When removing colour codes joins
// a secret, the line goes on without them.
std::string line_for_sink(const std::string& line, const std::vector<std::string>& secrets)
{
    std::string masked = masked_with(line, secrets);
    std::string clean = strip_ansi(masked);
    std::string clean_masked = masked_with(clean, secrets);
    return clean_masked == clean ? masked : clean_masked;
}

asio::awaitable<void> take_line(std::shared_ptr<RunState> run, std::string line)
{
    if (run->muted)
        co_return;
    run->log.append(line);
    if (!run->link || !run->sink)
        co_return;
    try {
        co_await run->sink->handle_tool_output_line(*run->link, line_for_sink(line, run->secrets));
    } catch (...) {
        // The job's progress handling never fails the run.
    }
}

asio::awaitable<void> read_stream(std::shared_ptr<RunState> run, std::size_t which)
{
    try {
        std::array<char, read_chunk_bytes> buffer;
        OutputLineSplitter splitter;
        for (;;) {
            auto& pipe = run->pipes[which];
            if (!pipe || !pipe->is_open())
                break;
            auto [error, size] = co_await pipe->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            for (auto& line : splitter.feed(std::string_view(buffer.data(), size)))
                co_await take_line(run, std::move(line));
            if (error)
                break;
        }
        if (auto last = splitter.finish())
            co_await take_line(run, std::move(*last));
    } catch (...) {
    }
    --run->readers_running;
    run->readers_event.cancel();
    if (run->readers_running == 0)
        run->poll_timer.cancel();
}

asio::awaitable<void> watch_exit(std::shared_ptr<RunState> run)
{
    bool ended = co_await run->child->wait_for_exit();
    if (ended) {
        run->exited = true;
        run->poll_timer.cancel();
    }
}

// From now on the child's end wakes the poll at once.
void start_watching_exit(const std::shared_ptr<RunState>& run)
{
    if (run->watching_exit)
        return;
    run->watching_exit = true;
    asio::co_spawn(run->poll_timer.get_executor(), watch_exit(run), asio::detached);
}

// Waits until both readers have ended or the deadline passes; answers whether they ended.
asio::awaitable<bool> wait_for_readers(std::shared_ptr<RunState> run, Clock::time_point deadline)
{
    while (run->readers_running > 0) {
        if (Clock::now() >= deadline)
            co_return false;
        run->readers_event.expires_at(deadline);
        co_await run->readers_event.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return true;
}

// Whether nothing but what is already buffered can still come through the pipes: every
// writer has closed them. A reader may still be busy with the buffered lines.
bool all_writers_gone(RunState& run)
{
    for (auto& pipe : run.pipes) {
        if (pipe && !pipe_writers_gone(*pipe))
            return false;
    }
    return true;
}

// Waits until no process holds the pipes any more or the deadline passes; answers whether
// none does. The readers may still be handling the lines left in the pipes.
asio::awaitable<bool> wait_for_writers_gone(std::shared_ptr<RunState> run, Clock::time_point deadline)
{
    for (;;) {
        if (run->readers_running == 0 || all_writers_gone(*run))
            co_return true;
        auto now = Clock::now();
        if (now >= deadline)
            co_return false;
        run->readers_event.expires_at(std::min(now + hangup_check_interval, deadline));
        co_await run->readers_event.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void close_pipes(RunState& run)
{
    for (auto& pipe : run.pipes) {
        boost::system::error_code ignored;
        if (pipe)
            pipe->close(ignored);
    }
}

// Kills the tool's group and waits, without blocking the thread, until the child is gone.
// Readers are muted first: their lines no longer reach the log or the job.
asio::awaitable<void> stop_run(std::shared_ptr<RunState> run)
{
    run->muted = true;
    run->child->kill_group();
    start_watching_exit(run);
    for (;;) {
        auto exited = run->child->has_exited();
        if (!exited || *exited)
            break;
        run->poll_timer.expires_after(poll_interval);
        co_await run->poll_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    run->child->cancel_exit_wait();
    run->child->reap();
    close_pipes(*run);
}

// A run dropped before it ends (its caller's task cancelled or destroyed) kills the tool.
class StopWhenDropped {
public:
    explicit StopWhenDropped(std::shared_ptr<RunState> run) : run_(std::move(run)) {}
    ~StopWhenDropped()
    {
        if (!run_)
            return;
        run_->muted = true;
        run_->child->kill_group();
        run_->child->cancel_exit_wait();
        close_pipes(*run_);
    }
    void release() { run_.reset(); }

private:
    std::shared_ptr<RunState> run_;
};

// The passphrase that follows "--keychain-passphrase" and the listed secrets.
std::vector<std::string> secrets_of(const ToolRunRequest& request)
{
    std::vector<std::string> secrets;
    for (std::size_t i = 0; i + 1 < request.args.size(); ++i) {
        if (request.args[i] == "--keychain-passphrase")
            secrets.push_back(request.args[i + 1]);
    }
    secrets.insert(secrets.end(), request.secrets.begin(), request.secrets.end());
    return secrets;
}

std::string secrets_masked(std::string text, const ToolRunRequest& request)
{
    return masked_with(std::move(text), secrets_of(request));
}

// The user text with the tool's words masked: only the log after the heading comes from the
// tool (where removing colour codes may have joined a secret), never the fixed sentence,
// which a short secret such as "Apple" must not spoil.
std::string text_with_log_masked(std::string text, const ToolRunRequest& request)
{
    auto heading = text.find(detailed_log_heading);
    if (heading == std::string::npos)
        return text;
    auto log_at = heading + std::string_view(detailed_log_heading).size();
    return text.substr(0, log_at) + secrets_masked(text.substr(log_at), request);
}

ToolOutcome failed(ToolFailureKind kind, std::string text)
{
    return ToolOutcome{
        .output = {},
        .failure = ToolFailure{.kind = kind, .exit_code = 0, .clean_output = {}, .text = std::move(text)},
    };
}

std::string timed_out_text(const ToolRunRequest& request)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
    return tool_display_name(request.path) + " не ответил вовремя (" + std::to_string(seconds) +
           " с). Проверьте подключение и повторите попытку.";
}

ChildLaunch launch_for(Services& services, const ToolRunRequest& request)
{
    ChildLaunch launch{
        .program = request.path,
        .args = request.args,
        .working_dir = std::filesystem::path(request.path).parent_path(),
        .environment = {},
    };
    if (services.environment) {
        if (auto path = child_path_env(request.path, services.environment->path_variable()))
            launch.environment.emplace_back("PATH", *path);
        // The tool keeps its state in the same profile folder that Dravin manages.
        if (auto home = services.environment->home_dir())
            launch.environment.emplace_back("HOME", home->string());
    }
    if (is_app_store_client(request.path)) {
        for (const auto& variable : app_store_client_variables)
            launch.environment.emplace_back(variable.name, variable.value);
    }
    return launch;
}

// Every 100 ms, and at once when both pipes reach their end: the job's cancel flag, the
// exit, the time-out. Answers the failure of a cancelled or timed-out run, or none once the
// tool has ended by itself.
// A tool's exit normally shows first as the end of both pipes, and then the child is
// collected at once. Its exit is awaited on its own only when it closed its pipes and runs
// on; one that ends while something it started holds a pipe is seen at the next tick. Each
// further wake-up would cost a hand-off between the runtime's threads.
asio::awaitable<std::optional<ToolOutcome>> poll_until_exit(std::shared_ptr<RunState> run,
                                                            const ToolRunRequest& request)
{
    const auto deadline = Clock::now() + request.timeout;
    for (;;) {
        if (request.link && request.link->state && is_job_cancelled(*request.link->state, request.link->job_id)) {
            co_await stop_run(run);
            co_return failed(ToolFailureKind::Cancelled, tool_cancelled_text);
        }
        auto exited = run->readers_running == 0 ? run->child->reap_if_exited() : run->child->has_exited();
        if (!exited)
            co_return failed(ToolFailureKind::WaitFailed, tool_wait_failed_text);
        if (*exited)
            co_return std::nullopt;
        auto now = Clock::now();
        if (now >= deadline) {
            co_await stop_run(run);
            co_return failed(ToolFailureKind::TimedOut, timed_out_text(request));
        }
        if (run->readers_running == 0)
            start_watching_exit(run);
        if (!run->exited) {
            run->poll_timer.expires_at(std::min(now + poll_interval, deadline));
            co_await run->poll_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
}

// The tool has ended. Every line it wrote is still read and handled, however slowly: the
// readers drain the pipes to their end. Only a process the tool left behind that keeps a
// pipe open past the grace period gets the group killed; a pipe that stays open even then
// (its holder left the group) is closed unread after a long bound.
asio::awaitable<ToolOutcome> collect_ended_run(std::shared_ptr<RunState> run, const ToolRunRequest& request)
{
    int exit_code = run->child->exit_code();
    if (!co_await wait_for_writers_gone(run, Clock::now() + drain_grace)) {
        run->child->kill_group();
        if (!co_await wait_for_writers_gone(run, Clock::now() + orphan_pipe_bound))
            close_pipes(*run);
    }
    co_await wait_for_readers(run, Clock::time_point::max());
    run->child->cancel_exit_wait();
    run->child->reap();

    std::string output = run->log.joined();
    if (exit_code == 0)
        co_return ToolOutcome{.output = std::move(output), .failure = std::nullopt};
    std::string masked = secrets_masked(output, request);
    ToolFailure failure{
        .kind = ToolFailureKind::ExitCode,
        .exit_code = exit_code,
        .clean_output = secrets_masked(strip_ansi(masked), request),
        .text = text_with_log_masked(tool_error_message(request.path, exit_code, masked, current_detailed_errors()),
                                     request),
    };
    co_return ToolOutcome{.output = std::move(output), .failure = std::move(failure)};
}

asio::awaitable<ToolOutcome> run_on_strand(Services& services, ToolRunRequest request)
{
    auto strand = co_await asio::this_coro::executor;
    auto started = ChildProcess::start(strand, launch_for(services, request));
    if (!started)
        co_return failed(ToolFailureKind::StartFailed, tool_start_failed_text);

    // Without a readable pipe the run has no answer; the child dies with `started`.
    if (!started->output)
        co_return failed(ToolFailureKind::StartFailed, tool_no_output_text);
    if (!started->errors)
        co_return failed(ToolFailureKind::StartFailed, tool_no_log_text);

    auto run = std::make_shared<RunState>(strand);
    run->child = std::move(started->process);
    run->pipes[0] = std::move(started->output);
    run->pipes[1] = std::move(started->errors);
    run->link = request.link;
    if (request.link && request.link->services)
        run->sink = request.link->services->tool_output;
    run->secrets = secrets_of(request);
    run->readers_running = 2;
    asio::co_spawn(strand, read_stream(run, 0), asio::detached);
    asio::co_spawn(strand, read_stream(run, 1), asio::detached);
    StopWhenDropped stop_when_dropped(run);

    if (auto failure = co_await poll_until_exit(run, request)) {
        // What a stopped tool had said by then: an install may have completed before it.
        failure->output = run->log.joined();
        co_return std::move(*failure);
    }
    auto outcome = co_await collect_ended_run(run, request);
    stop_when_dropped.release();
    co_return outcome;
}

}  // namespace

JobProgressLink job_progress_link(Services& services, AppState& state, std::string job_id, std::string phase,
                                  double start_percent, double end_percent)
{
    return JobProgressLink{
        .services = &services,
        .state = &state,
        .job_id = std::move(job_id),
        .phase = std::move(phase),
        .cells = std::make_shared<ProgressCells>(),
        .start_percent = start_percent,
        .end_percent = end_percent,
    };
}

asio::awaitable<ToolOutcome> run_tool(Services& services, ToolRunRequest request)
{
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(executor), run_on_strand(services, std::move(request)),
                                      asio::use_awaitable);
}

asio::awaitable<Result<std::string>> run_helper_tool(Services& services, ToolRunRequest request)
{
    auto outcome = co_await run_tool(services, std::move(request));
    if (outcome.failure)
        co_return fail(std::move(outcome.failure->text));
    co_return std::move(outcome.output);
}

std::string failure_keyword_text(const ToolFailure& failure)
{
    if (failure.clean_output.empty())
        return failure.text;
    return failure.clean_output + "\n" + failure.text;
}

}  // namespace dravin
