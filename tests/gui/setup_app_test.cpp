/*
 * Runs setup_app against a fake desktop and checks what it did to the tray, the window and the
 * background tasks. The fixture fills BackgroundTasks with coroutines that only record their
 * names. These run on the runtime's worker while the test thread waits in started_tasks, so a
 * mutex and a condition variable guard the list of names.
 */
#include "main/gui/setup_app.h"

#include "common/atomic_file.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_environment.h"
#include "fakes/scratch_folder.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace dravin {
namespace {

class SetupAppTest : public ::testing::Test, protected FakeDesktop {
protected:
    SetupAppTest()
    {
        // services belongs to the base and runtime to this class, so the two can be joined only
        // here, once both exist.
        services.runtime = &runtime;
        tasks.resume_pending_jobs = channel_task("resume_pending_jobs");
        tasks.run_job_executor = channel_task("run_job_executor");
        tasks.app_update_watcher = task("app_update_watcher");
        tasks.ota_startup_check = task("ota_startup_check");
    }

    BackgroundTasks::ChannelTask channel_task(std::string name)
    {
        // name is captured by value because the coroutine runs after channel_task has returned.
        return [this, name](Services&, AppState&, std::shared_ptr<JobChannel>) -> boost::asio::awaitable<void> {
            record(name);
            co_return;
        };
    }
    BackgroundTasks::Task task(std::string name)
    {
        return [this, name](Services&, AppState&) -> boost::asio::awaitable<void> {
            record(name);
            co_return;
        };
    }
    void record(const std::string& name)
    {
        std::lock_guard guard(lock);
        started.push_back(name);
        changed.notify_all();
    }
    std::vector<std::string> started_tasks(std::size_t expected)
    {
        std::unique_lock guard(lock);
        // After ten seconds the wait ends even with too few names, and the caller's comparison
        // then fails showing those that came. An extra name recorded by then is returned too.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return started.size() >= expected; });
        return started;
    }
    void write_window_file(std::string_view text)
    {
        std::filesystem::create_directories(environment.data);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before setup_app can read it.
        std::ofstream(environment.data / "window.json", std::ios::binary) << text;
    }

    // Before the runtime (and the fakes of the base before them), so they outlive its workers.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> started;

    // One worker, so the tasks run in the order they were started.
    Runtime runtime{1, 1};
    BackgroundTasks tasks;
};

const std::vector<std::string> all_tasks = {"resume_pending_jobs", "run_job_executor", "app_update_watcher",
                                            "ota_startup_check"};

TEST_F(SetupAppTest, RestoresTheGeometryInstallsTheCloseHandlingAndStartsTheTasksInOrder)
{
    write_window_file(R"({"width": 500, "height": 300})");
    ASSERT_TRUE(setup_app(services, state, tray, tasks, nullptr));
    EXPECT_TRUE(tray.spec);
    // The stored 500x300 is not applied as it stands: both sides are raised, to 980 and 640.
    EXPECT_EQ(window.calls, std::vector<std::string>{"set_inner_size 980x640"});
    ASSERT_TRUE(window.handler);
    EXPECT_EQ(window.handler(WindowEvent::CloseRequested), CloseAction::Proceed);
    EXPECT_EQ(started_tasks(all_tasks.size()), all_tasks);
}

TEST_F(SetupAppTest, AFailedTrayEndsTheSetupBeforeAnythingElse)
{
    // A stored geometry is there to restore, so an empty list of window calls proves that setup
    // stopped before that step.
    write_window_file(R"({"width": 500, "height": 300})");
    tray.failure = "no tray host";
    auto result = setup_app(services, state, tray, tasks, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error_text(), "no tray host");
    EXPECT_TRUE(window.calls.empty()) << "no geometry restored";
    EXPECT_FALSE(window.handler);
    // A marker behind anything the setup step could have started on the one worker.
    auto marker = channel_task("marker");
    // The recorder ignores its channel, so nullptr will do. marker must stay in scope until
    // started_tasks returns, since the coroutine reads the captured name from that closure.
    spawn_detached(runtime.executor(), marker(services, state, nullptr));
    EXPECT_EQ(started_tasks(1), std::vector<std::string>{"marker"}) << "no background task started";
}

TEST_F(SetupAppTest, WithoutTheWindowTheTrayAndTheTasksStillStart)
{
    application.window = nullptr;
    ASSERT_TRUE(setup_app(services, state, tray, tasks, nullptr));
    EXPECT_TRUE(tray.spec);
    EXPECT_EQ(started_tasks(all_tasks.size()), all_tasks);
}

}  // namespace
}  // namespace dravin
