/*
 * Checks that a full BoundedChannel makes the sender wait and delivers values in arrival order.
 * The test fills all 64 slots with 0 to 63, starts a 65th send that has to suspend, then receives
 * one value, which frees a slot and lets that send complete.
 */
#include "runtime/bounded_channel.h"
#include "runtime/runtime.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>

namespace dravin {
namespace {

TEST(BoundedChannel, SixtyFifthSenderWaitsUntilOneIsTaken)
{
    Runtime runtime(2, 1);
    BoundedChannel<int> channel(runtime.executor(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(channel.try_send(boost::system::error_code{}, i)) << i;

    std::promise<void> sent;
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            co_await channel.async_send(boost::system::error_code{}, 64, asio::use_awaitable);
            sent.set_value();
        },
        asio::detached);
    auto sent_future = sent.get_future();
    // The timeout is the expected result: the promise is set only after the suspended send
    // returns, and nothing has been received yet.
    EXPECT_EQ(sent_future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    std::promise<int> first;
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            auto [error, value] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
            first.set_value(value);
        },
        asio::detached);
    EXPECT_EQ(first.get_future().get(), 0) << "arrival order";
    EXPECT_EQ(sent_future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace dravin
