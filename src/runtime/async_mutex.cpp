#include "runtime/async_mutex.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dravin {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock()
{
    if (auto guard = try_lock())
        co_return std::move(*guard);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock state(state_lock_);
            if (!locked_) {
                // Released between our first try and now.
                locked_ = true;
                state.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
                return;
            }
            // Resuming posts to the waiter's own executor, never inline on the unlocking thread.
            auto executor = asio::get_associated_executor(handler);
            waiters_.emplace_back([executor, handler = std::move(handler)]() mutable {
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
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

void AsyncMutex::unlock()
{
    asio::any_completion_handler<void()> next;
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
    std::move(next)();
}

}  // namespace dravin
