/*
 * Checks what run_blocking hands back to a coroutine: a plain value, a Result carrying an error,
 * the end of void work and a thrown exception. One coroutine awaits four closures in turn and
 * joins what it got into one text, which the test thread reads through a promise.
 */
#include "common/result.h"
#include "runtime/runtime.h"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace dravin {
namespace {

TEST(RunBlocking, ValuesResultsVoidAndExceptions)
{
    Runtime runtime(2, 2);
    std::promise<std::string> outcome;
    asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<void> {
            const std::string owned(64, 'x');
            auto worker_thread = std::this_thread::get_id();
            // Named first: the closure owns a string (see the note on run_blocking).
            auto length = [owned, worker_thread] {
                // The id was taken on the coroutine's own thread before the hop, so equality would
                // mean the closure ran inline.
                EXPECT_NE(std::this_thread::get_id(), worker_thread) << "runs on the blocking pool";
                return owned.size();
            };
            std::size_t size = co_await run_blocking(runtime.blocking_pool(), length);
            auto failing = [owned]() -> Result<std::string> { return fail("нет: " + owned.substr(0, 2)); };
            Result<std::string> refused = co_await run_blocking(runtime.blocking_pool(), failing);
            int side_effect = 0;
            // Capturing a local by reference works because the coroutine frame stays suspended
            // until the closure has finished.
            co_await run_blocking(runtime.blocking_pool(), [&side_effect] { side_effect = 7; });
            std::string caught;
            auto throwing = [owned]() -> int { throw std::runtime_error("boom"); };
            try {
                co_await run_blocking(runtime.blocking_pool(), throwing);
            } catch (const std::exception& error) {
                caught = error.what();
            }
            outcome.set_value(std::to_string(size) + "|" + refused.error_text() + "|" + std::to_string(side_effect) + "|" +
                              caught);
        },
        asio::detached);
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // In order: the string's length, the error text with two x's, the 7 set by the void closure
    // and the exception's message.
    EXPECT_EQ(future.get(), "64|нет: xx|7|boom");
}

}  // namespace
}  // namespace dravin
