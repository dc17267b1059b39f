/*
 * Suspends coroutines instead of blocking threads. A short-held std::mutex guards the flag and the
 * queue, while the logical lock is the flag itself. A contended lock() queues its completion
 * handler, and unlock() hands ownership to the front waiter by posting that handler.
 */
#include "runtime/async_mutex.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {
// Resumes on the waiter's own executor, never inline on the unlocking thread.
template <class Handler>
struct AsyncMutex::PostingWaiter final : AsyncMutex::Waiter {
    explicit PostingWaiter(Handler h) : handler(std::move(h)) {}
    void resume() override
    {
        // Fetched before the handler is moved into the post.
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, std::move(handler));
    }
    Handler handler;
};

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock()
{
    if (auto guard = try_lock())
        co_return std::move(*guard);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            // Tested again under the state lock: an unlock after the failed try_lock() would find
            // no waiter, and queuing now could leave this coroutine asleep for good.
            std::unique_lock state(state_lock_);
            if (!locked_) {
                // Released between our first try and now.
                locked_ = true;
                state.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
                return;
            }
            waiters_.push_back(std::make_unique<PostingWaiter<decltype(handler)>>(std::move(handler)));
        },
        asio::use_awaitable);
    // `locked_` is already held on our behalf, set above or left set by unlock(), so the guard
    // just adopts it.
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock()
{
    std::lock_guard state(state_lock_);
    if (locked_)
        return std::nullopt;
    locked_ = true;
    return Guard(this);
}

bool AsyncMutex::is_locked() const
{
    std::lock_guard state(state_lock_);
    return locked_;
}

std::size_t AsyncMutex::waiting() const
{
    std::lock_guard state(state_lock_);
    return waiters_.size();
}

void AsyncMutex::unlock()
{
    std::unique_ptr<Waiter> next;
    {
        std::lock_guard state(state_lock_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        // The lock passes straight to the first waiter; it never looks free in between.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    // Runs after the state lock is released, so posting cannot hold up other callers.
    next->resume();
}

}  // namespace dravin
