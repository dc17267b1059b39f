#pragma once
// What the scratch worlds of the unit suites share: folders under one scratch folder, a
// runtime, the services pointing at them, the shared state, and a way to wait for a task.
// ToolWorld adds the fake App Store client, found only in the tools folder, and the
// credential store and data protection a session needs.

#include "fakes/fake_data_protection.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/memory_credential_store.h"
#include "fakes/scratch_folder.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace dravin::testing {

class ScratchWorld {
public:
    ScratchWorld(unsigned worker_threads, unsigned blocking_threads)
        : runtime_(worker_threads, blocking_threads), environment(scratch.path())
    {
        std::filesystem::create_directories(environment.data);
        services.environment = &environment;
        services.runtime = &runtime_;
        state = make_app_state(std::make_shared<JobChannel>(runtime_.executor(), job_channel_capacity));
    }
    ScratchWorld(const ScratchWorld&) = delete;
    ScratchWorld& operator=(const ScratchWorld&) = delete;

    template <class T>
    T await(boost::asio::awaitable<T> task)
    {
        auto boxed = boost::asio::co_spawn(
                         runtime_.executor(),
                         [&task]() -> boost::asio::awaitable<std::optional<T>> { co_return co_await std::move(task); },
                         boost::asio::use_future)
                         .get();
        return std::move(*boxed);
    }
    void await_void(boost::asio::awaitable<void> task)
    {
        boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future).get();
    }

    // Waits until the store lane has run everything queued on it so far (the index's mirror
    // of the active Apple ID, which nobody awaits): the lane runs its work in order.
    void drain_store_lane()
    {
        std::promise<void> drained;
        runtime_.store_lane().post([&drained] { drained.set_value(); });
        drained.get_future().wait();
    }

    std::filesystem::path root() const { return scratch.path(); }
    Runtime& runtime() { return runtime_; }

    ScratchFolder scratch;

private:
    // Before the state: the job channel in the state must go before the runtime it runs on.
    Runtime runtime_;

public:
    FakeEnvironment environment;
    Services services;
    AppState state;
};

class ToolWorld : public ScratchWorld {
public:
    ToolWorld(unsigned worker_threads, unsigned blocking_threads)
        : ScratchWorld(worker_threads, blocking_threads), tools(environment.tools)
    {
        std::filesystem::create_directories(*environment.home);
        environment.path = "/nonexistent";
        services.credentials = &credentials;
        services.data_protection = &data_protection;
        tools.install_app_store_client();
    }
    // The store lane may still hold a write nobody waited for (the active Apple ID's mirror),
    // which uses the credentials below: it ends before they go.
    ~ToolWorld() { runtime().stop(); }

    MemoryCredentialStore credentials;
    FakeDataProtection data_protection;
    FakeToolFolder tools;
};

}  // namespace dravin::testing
