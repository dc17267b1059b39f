// A tool run through run_tool against a plain spawn-and-wait of the same program:
// the exit is awaited, not polled, so the ratio stays near 1. Also how quickly a cancel and
// a time-out stop a tool that would sleep on.

#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/services.h"
#include "tools/tool_runner.h"

#include <benchmark/benchmark.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// BENCH_WORKERS=N runs the runtime with N workers (default: as many as the programs have),
// to show what the hand-offs between worker threads cost a run.
unsigned worker_threads()
{
    const char* text = std::getenv("BENCH_WORKERS");
    int count = text ? std::atoi(text) : 0;
    return count > 0 ? static_cast<unsigned>(count) : dravin::program_worker_threads;
}

// A run as its callers see it, all of them coroutines in the runtime: from the call of
// run_tool to its answer, without the harness's hop from this thread into the runtime.
asio::awaitable<std::pair<dravin::ToolOutcome, Clock::duration>> timed_run(dravin::Services& services,
                                                                            dravin::ToolRunRequest request)
{
    auto started = Clock::now();
    auto outcome = co_await dravin::run_tool(services, std::move(request));
    co_return std::pair{std::move(outcome), Clock::now() - started};
}

struct Harness {
    dravin::Runtime runtime{worker_threads(), 1};
    dravin::Services services;
    dravin::AppState state = dravin::make_app_state(nullptr);

    dravin::ToolOutcome run(dravin::ToolRunRequest request)
    {
        return asio::co_spawn(runtime.executor(), dravin::run_tool(services, std::move(request)), asio::use_future)
            .get();
    }
};

void BM_RunHelperTool(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state) {
        auto [outcome, took] = asio::co_spawn(harness.runtime.executor(),
                                              timed_run(harness.services, {.path = "/bin/true", .args = {}, .timeout = 10s}),
                                              asio::use_future)
                                   .get();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (!outcome.ok())
            state.SkipWithError(outcome.failure->text.c_str());
    }
}
BENCHMARK(BM_RunHelperTool)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same measured from this thread, hop included.
void BM_RunHelperToolFromAnotherThread(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state) {
        auto outcome = harness.run({.path = "/bin/true", .args = {}, .timeout = 10s});
        if (!outcome.ok())
            state.SkipWithError(outcome.failure->text.c_str());
    }
}
BENCHMARK(BM_RunHelperToolFromAnotherThread)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainSpawnAndWait(benchmark::State& state)
{
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_PlainSpawnAndWait)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What the hop adds to a run measured from this thread: into the runtime and back through
// a future, with no tool at all.
void BM_HarnessHopAlone(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state) {
        asio::co_spawn(harness.runtime.executor(), []() -> asio::awaitable<void> { co_return; }, asio::use_future)
            .get();
    }
}
BENCHMARK(BM_HarnessHopAlone)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

// From setting the job's cancel flag until the run has answered.
void BM_CancelToAnswer(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state) {
        auto flag = dravin::register_cancel_flag(harness.state, "job");
        dravin::ToolRunRequest request{.path = "/bin/sleep", .args = {"30"}, .timeout = 60s};
        request.link = dravin::job_progress_link(harness.services, harness.state, "job", "download", 0, 100);
        Clock::time_point cancelled_at;
        std::thread canceller([&] {
            std::this_thread::sleep_for(150ms);
            cancelled_at = Clock::now();
            flag->store(true);
        });
        auto outcome = harness.run(std::move(request));
        auto answered_at = Clock::now();
        canceller.join();
        state.SetIterationTime(std::chrono::duration<double>(answered_at - cancelled_at).count());
        if (outcome.ok())
            state.SkipWithError("the run was not cancelled");
    }
}
BENCHMARK(BM_CancelToAnswer)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// How far past a 1-second time-out the run answers.
void BM_TimeOutOvershoot(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state) {
        auto started = Clock::now();
        auto outcome = harness.run({.path = "/bin/sleep", .args = {"30"}, .timeout = 1s});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started - 1s).count());
        if (outcome.ok())
            state.SkipWithError("the run did not time out");
    }
}
BENCHMARK(BM_TimeOutOvershoot)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
