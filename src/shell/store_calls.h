#pragma once
// Every call of the credential store (and of the data protection, whose key it keeps) runs on
// the runtime's store lane: a store whose bus does not answer then holds that one thread, and
// neither the main thread nor the blocking pool waits behind it.

#include "runtime/runtime.h"
#include "shell/services.h"

#include <type_traits>
#include <utility>

namespace dravin {

// Runs `work` on the store lane and resumes the awaiting coroutine on its own executor;
// inline where there is no runtime (unit tests). Name a lambda that owns captures first
// (see run_blocking).
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_store_lane(const Services& services, Work work)
{
    if (!services.runtime)
        co_return work();
    co_return co_await run_blocking(services.runtime->store_lane(), std::move(work));
}

// Queues store work that nobody waits for (the index's mirror of the active Apple ID), in
// order with every other store call; inline where there is no runtime.
template <class Work>
void post_store_work(const Services& services, Work work)
{
    if (!services.runtime) {
        work();
        return;
    }
    services.runtime->store_lane().post(std::move(work));
}

}  // namespace dravin
