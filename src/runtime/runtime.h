#pragma once
// The asynchronous runtime: an io_context run by a small pool of worker threads for
// commands and background tasks, and a separate pool for blocking work (files, libcurl,
// libsecret, ZIP reading) so that no worker is held by a slow call.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace dravin {

namespace asio = boost::asio;

class Runtime {
public:
    Runtime(unsigned worker_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() { return io_.get_executor(); }
    asio::io_context& io() { return io_; }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // Ends the workers once the running handlers return; pending work is dropped.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its own executor.
template <class Work>
auto run_blocking(asio::thread_pool& pool, Work work) -> asio::awaitable<std::invoke_result_t<Work>>
{
    using Value = std::invoke_result_t<Work>;
    co_return co_await asio::co_spawn(
        pool.get_executor(), [work = std::move(work)]() mutable -> asio::awaitable<Value> { co_return work(); },
        asio::use_awaitable);
}

// Starts a coroutine nobody awaits. An escaping exception is reported to `on_failure`
// with its text instead of being lost.
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task,
                    std::function<void(std::string)> on_failure = {});

}  // namespace dravin
