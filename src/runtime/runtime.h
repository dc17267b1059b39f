#pragma once
// The asynchronous runtime: an io_context run by a small pool of worker threads for
// commands and background tasks, and a separate pool for blocking work (files, libcurl,
// libsecret, ZIP reading) so that no worker is held by a slow call.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/serial_lane.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace dravin {

namespace asio = boost::asio;

// The programs' pools. Coroutines only wait and blocking work has a pool of its own, so one
// worker keeps up with every command; with more, each event handed from one worker to a
// sleeping other costs a thread wake-up, which on a virtual machine made up a third of a
// short tool run.
inline constexpr unsigned program_worker_threads = 1;
inline constexpr unsigned program_blocking_threads = 4;

class Runtime {
public:
    Runtime(unsigned worker_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() { return io_.get_executor(); }
    asio::io_context& io() { return io_; }
    asio::thread_pool& blocking_pool() { return blocking_; }
    // The credential store's own thread: its calls may wait on a bus without a bound.
    SerialLane& store_lane() { return store_lane_; }

    // Ends the workers once the running handlers return; pending work is dropped. A store
    // call still running after a short grace is left to its thread: see abandoned_store_call.
    void stop();
    // Whether stop left a store call running. The process must then end at once (_exit),
    // running no destructor that such a call may still reach.
    bool abandoned_store_call() const { return abandoned_store_call_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    SerialLane store_lane_{"store-lane"};
    bool abandoned_store_call_ = false;
};

// How long a quit waits for a store call that is running before it leaves it.
inline constexpr std::chrono::milliseconds store_call_grace{1500};

inline void post_work(asio::thread_pool& pool, auto work) { asio::post(pool, std::move(work)); }
inline void post_work(SerialLane& lane, auto work) { lane.post(std::move(work)); }

// Runs `work` on the blocking pool (or a serial lane) and resumes the awaiting coroutine on its own executor.
// The value may be any movable type (a Result too); an exception from `work` is rethrown here.
// GCC 12 destroys a lambda temporary that owns its captures twice when it is written inside a
// co_await expression: name such a lambda first, or capture by reference.
template <class Pool, class Work>
auto run_blocking(Pool& pool, Work work) -> asio::awaitable<std::invoke_result_t<Work&>>
{
    using Value = std::invoke_result_t<Work&>;
    using Stored = std::conditional_t<std::is_void_v<Value>, bool, Value>;
    std::optional<Stored> result;
    std::exception_ptr error;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&pool, &work, &result, &error](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            post_work(pool, [&work, &result, &error, executor, handler = std::move(handler)]() mutable {
                try {
                    if constexpr (std::is_void_v<Value>) {
                        work();
                        result.emplace(true);
                    } else {
                        result.emplace(work());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Value>)
        co_return std::move(*result);
}

// Starts a coroutine nobody awaits. An escaping exception is reported to `on_failure`
// with its text instead of being lost.
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task,
                    std::function<void(std::string)> on_failure = {});

// The text of a caught exception ("unknown failure" when it is not a std::exception).
std::string exception_text(std::exception_ptr error);

}  // namespace dravin
