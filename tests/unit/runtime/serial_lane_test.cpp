/*
 * Checks that SerialLane runs posted work in order on one thread of its own, and that stopping it,
 * directly or through Runtime, does not hang on a call that never returns. Gate plays such a call:
 * the lane's thread blocks in it while the test waits for its entry, stops the lane and then opens
 * it. Gates are held by shared pointers, because a thread left behind may still use them after the
 * stop.
 */
#include "runtime/runtime.h"
#include "runtime/serial_lane.h"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <set>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace dravin {
namespace {

using namespace std::chrono_literals;

// A call that does not return until the test lets it, as a keyring whose bus never answers.
class Gate {
public:
    // Can be called once for each Gate: the latch starts at one, and counting it below zero is
    // undefined. The predicate also covers an open() that came before the wait.
    void wait()
    {
        entered_.count_down();
        std::unique_lock guard(lock_);
        opened_.wait(guard, [&] { return open_; });
    }
    void wait_until_entered() { entered_.wait(); }
    void open()
    {
        {
            // The flag changes under the lock, so a waiter cannot check it, miss the notification
            // and sleep on.
            std::lock_guard guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::latch entered_{1};
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(SerialLane, RunsWorkInOrderOnOneThreadOfItsOwn)
{
    std::vector<int> order;
    std::set<std::thread::id> threads;
    {
        SerialLane lane("test-lane");
        for (int i = 0; i < 100; ++i)
            lane.post([&order, &threads, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        // A stop lets the queued work run first.
        EXPECT_FALSE(lane.stop(10s));
        lane.post([&order] { order.push_back(-1); });  // after the stop: never runs
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialLane, AStopLeavesACallThatDoesNotReturn)
{
    auto gate = std::make_shared<Gate>();
    auto later_ran = std::make_shared<std::atomic<bool>>(false);
    SerialLane lane("test-lane");
    EXPECT_FALSE(lane.busy_for());
    lane.post([gate] { gate->wait(); });
    lane.post([later_ran] { later_ran->store(true); });
    gate->wait_until_entered();
    EXPECT_TRUE(lane.busy_for());
    // The running call counts too: one inside the gate and one behind it.
    EXPECT_EQ(lane.waiting(), 2u);

    EXPECT_TRUE(lane.stop(50ms)) << "the stuck call is left to its thread";
    gate->open();
    // The left thread ends its call and drops the rest of the queue.
    for (int i = 0; i < 100 && lane.waiting() > 0; ++i)
        std::this_thread::sleep_for(20ms);
    // Stays false because the second call was dropped with the queue, not run once the gate
    // opened.
    EXPECT_FALSE(later_ran->load());
}

TEST(SerialLane, RuntimeStopReportsAStoreCallItLeft)
{
    auto gate = std::make_shared<Gate>();
    std::promise<std::string> answered;
    {
        Runtime runtime(1, 1);
        std::promise<std::string> unblocked;
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto quick = [] { return std::string("быстро"); };
                answered.set_value(co_await run_blocking(runtime.store_lane(), quick));
                auto stuck = [gate] { gate->wait(); };
                co_await run_blocking(runtime.store_lane(), stuck);
            },
            asio::detached);
        // Blocking work never waits behind the store's call.
        gate->wait_until_entered();
        asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto file_work = [] { return std::string("файл"); };
                unblocked.set_value(co_await run_blocking(runtime.blocking_pool(), file_work));
            },
            asio::detached);
        auto pool_answer = unblocked.get_future();
        EXPECT_EQ(pool_answer.wait_for(10s), std::future_status::ready);
        // get() would block with no limit if the pool had not answered, so the value is read only
        // when it is ready.
        if (pool_answer.valid() && pool_answer.wait_for(0s) == std::future_status::ready)
            EXPECT_EQ(pool_answer.get(), "файл");
        runtime.stop();
        // The gate is still closed at this point, so the stop can only have left the call behind.
        EXPECT_TRUE(runtime.abandoned_store_call());
        // The test process goes on, so the call is let go before the runtime is destroyed.
        gate->open();
        for (int i = 0; i < 100 && runtime.store_lane().waiting() > 0; ++i)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(answered.get_future().get(), "быстро");
}

}  // namespace
}  // namespace dravin
