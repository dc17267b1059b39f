#pragma once
// A mutex whose waiters are suspended coroutines, handed the lock in the order they asked
// (FIFO). The guard releases it; it may be held across co_await.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace dravin {

namespace asio = boost::asio;

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release()
        {
            if (owner_)
                std::exchange(owner_, nullptr)->unlock();
        }
        bool owns_lock() const { return owner_ != nullptr; }

    private:
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits until the lock is ours. Waiters are served first come, first served.
    asio::awaitable<Guard> lock();
    std::optional<Guard> try_lock();
    bool is_locked() const;
    // How many coroutines wait for the lock right now.
    std::size_t waiting() const;

private:
    void unlock();

    // A suspended waiter; resuming posts it to its own executor.
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume() = 0;
    };
    template <class Handler>
    struct PostingWaiter;

    mutable std::mutex state_lock_;
    bool locked_ = false;
    std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace dravin
