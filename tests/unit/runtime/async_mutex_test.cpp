/*
 * Exercises AsyncMutex from coroutines on a Runtime, and once with no runtime at all. The
 * coroutine tests start detached tasks that take the lock, hold it across a timer wait and release
 * it. An atomic countdown then fulfils a promise, on which the test thread waits for at most ten
 * seconds. Release comes before the countdown, so a ready promise also means that every guard has
 * been given up.
 */
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace dravin {
namespace {

TEST(AsyncMutex, HandsOverInFifoOrder)
{
    Runtime runtime(4, 1);
    AsyncMutex mutex;
    std::mutex order_lock;
    std::vector<int> order;
    std::promise<void> all_done;
    std::atomic<int> remaining{8};

    // The first holder keeps the lock while the others queue up one after another.
    auto holder = mutex.try_lock();
    // Held from the test thread, so none of the eight coroutines can enter before all of them are
    // queued.
    ASSERT_TRUE(holder);
    for (int i = 0; i < 8; ++i) {
        asio::co_spawn(
            runtime.executor(),
            [&, i]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                {
                    // The vector has a lock of its own, so a failure of the mutex under test shows
                    // as a wrong order and not as a data race.
                    std::lock_guard lock(order_lock);
                    order.push_back(i);
                }
                asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
                co_await pause.async_wait(asio::use_awaitable);
                guard.release();
                if (--remaining == 0)
                    all_done.set_value();
            },
            asio::detached);
        // Each waiter must be queued before the next one is started.
        while (mutex.waiting() != static_cast<std::size_t>(i + 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    holder->release();
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ExcludesAcrossAwaits)
{
    Runtime runtime(4, 1);
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    std::atomic<int> remaining{50};
    std::promise<void> done;
    for (int i = 0; i < 50; ++i) {
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                int now = ++inside;
                worst = std::max(worst.load(), now);
                // The wait suspends the coroutine inside the critical section, which frees its
                // thread to run others that must stay queued.
                asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds(200));
                co_await pause.async_wait(asio::use_awaitable);
                --inside;
                guard.release();
                if (--remaining == 0)
                    done.set_value();
            },
            asio::detached);
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(worst.load(), 1);
}

TEST(AsyncMutex, TryLockFailsWhileHeld)
{
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    // The failed attempt must leave the first guard's hold intact; after its release the next
    // attempt gets the lock.
    EXPECT_FALSE(mutex.try_lock());
    first->release();
    EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace dravin
