// The executor's own cost for a local install with an instant fake installer: a whole job
// (enqueue, executor steps, tool run, final event and cache.json bookkeeping) against a bare
// run of the same tool in the same process. The difference is the executor's overhead.

#include "jobs/enqueue_commands.h"
#include "jobs/job_executor.h"
#include "jobs/job_progress.h"
#include "main/headless/headless_platform.h"
#include "platform/event_sink.h"
#include "platform/linux/core/linux_environment.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/services.h"
#include "tools/tool_runner.h"

#include <benchmark/benchmark.h>

#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wakes the bench when a job has ended.
class EndingSink final : public dravin::EventSink {
public:
    // An ending is recognised by the status text inside the payload, whatever the event's name.
    // Both done and failed count, so a failed job also releases the waiting bench; other events
    // return before the lock is taken.
    void emit(std::string_view, std::string payload) override
    {
        if (payload.find("\"status\":\"done\"") == std::string::npos &&
            payload.find("\"status\":\"failed\"") == std::string::npos)
            return;
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
    // The count is a running total since the sink was made, not a number of new endings. A third
    // job waits for 3, and returns at once if its ending came before the wait began.
    void wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t ended_ = 0;
};

void write_script(const fs::path& path, const std::string& body)
{
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// The services hold plain pointers to the members declared before them, which are therefore
// destroyed after them. A World has to stay where it was built, because a copy's pointers would
// still lead to the first one.
struct World {
    fs::path root;
    std::unique_ptr<dravin::LinuxEnvironment> environment;
    dravin::SystemClock clock;
    EndingSink events;
    dravin::JobOutputSink tool_output;
    dravin::Runtime runtime{2, 2};
    dravin::Services services;
    dravin::AppState state;
    fs::path ipa;
    std::size_t jobs = 0;

    World()
    {
        char pattern[] = "/tmp/dravin-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "tools");
        fs::create_directories(root / "data");
        fs::create_directories(root / "home");
        write_script(root / "tools" / "ideviceinstaller", "echo 'Install: Complete'\n");
        write_script(root / "tools" / "ipatool", "exit 0\n");
        // Opening the stream is what creates the file, which stays empty.
        std::ofstream(root / "tools" / "anisette").flush();
        ipa = root / "Game.ipa";
        std::ofstream(ipa) << "PK";
        environment = std::make_unique<dravin::LinuxEnvironment>(
            dravin::LinuxEnvironment::process_variables(), root,
            dravin::EnvironmentOverrides{.data_dir = root / "data", .home_dir = root / "home", .tools_dir = root / "tools"});
        services.clock = &clock;
        services.environment = environment.get();
        services.events = &events;
        services.runtime = &runtime;
        services.tool_output = &tool_output;
        state = dravin::make_app_state(
            std::make_shared<dravin::JobChannel>(runtime.executor(), dravin::job_channel_capacity));
        // Started last, because the executor is handed the services and the job channel that the
        // lines above fill in.
        dravin::spawn_detached(runtime.executor(),
                               dravin::run_job_executor(services, state, state.job_sender,
                                                        dravin::real_job_steps(services, state)));
    }
    ~World()
    {
        // The channel is closed while the runtime can still run the executor's coroutine, and the
        // folder is removed only after the runtime has been stopped.
        state.job_sender->close();
        runtime.stop();
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Blocks twice: first until the job is accepted, then until its ending event arrives. The jobs
    // counter has no lock and must match the sink's total, so jobs are run one at a time from the
    // bench thread.
    void run_job()
    {
        // The coroutine uses this lambda's captured pointer while it runs; waiting on the future
        // below keeps the lambda alive until it has finished.
        auto enqueue = [this]() -> asio::awaitable<bool> {
            co_return (co_await dravin::enqueue_local_install(services, state, ipa.string())).ok();
        };
        if (!asio::co_spawn(runtime.executor(), enqueue(), asio::use_future).get())
            std::abort();
        events.wait_for(++jobs);
    }
    void run_tool()
    {
        // Uses the same script and the same runtime as the jobs, so both benchmarks pay for the
        // same process start.
        auto outcome = asio::co_spawn(runtime.executor(),
                                      dravin::run_tool(services, {.path = (root / "tools" / "ideviceinstaller").string(),
                                                                  .args = {"install", ipa.string()},
                                                                  .timeout = 10s}),
                                      asio::use_future)
                           .get();
        if (!outcome.ok())
            std::abort();
    }
};

World& world()
{
    static World instance;
    return instance;
}

void BM_InstallToolAlone(benchmark::State& state)
{
    // One uncounted run first, as in the job benchmark, so that first-use costs, including
    // building the World, stay out of the figure.
    world().run_tool();
    for (auto _ : state)
        world().run_tool();
}
BENCHMARK(BM_InstallToolAlone)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LocalInstallJob(benchmark::State& state)
{
    world().run_job();  // the installer's dialect is asked once per tool path
    for (auto _ : state)
        world().run_job();
}
BENCHMARK(BM_LocalInstallJob)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
