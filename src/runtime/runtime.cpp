/*
 * Runs the program's threads: the workers share one io_context, which a work guard keeps running
 * even when nothing is queued, while blocking calls and store calls go to threads of their own.
 * stop ends them in order: workers, blocking pool, store lane.
 */
#include "runtime/runtime.h"

#include <boost/asio/post.hpp>

#include <exception>

namespace dravin {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads)
{
    if (worker_threads == 0)
        worker_threads = 1;
    for (unsigned i = 0; i < worker_threads; ++i)
        workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop()
{
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
    }
    workers_.clear();
    blocking_.stop();
    blocking_.join();
    // The flag is only ever set: the destructor calls stop again, and a lane already left answers
    // false then.
    if (store_lane_.stop(store_call_grace))
        abandoned_store_call_ = true;
}

void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task,
                    std::function<void(std::string)> on_failure)
{
    asio::co_spawn(executor, std::move(task), [on_failure = std::move(on_failure)](std::exception_ptr error) {
        // A null `error` means the task ended normally; without an `on_failure` an exception goes
        // unreported.
        if (error && on_failure)
            on_failure(exception_text(error));
    });
}

std::string exception_text(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace dravin
