#pragma once
// What a tool answered about itself (its dialect, its release), kept for the life of the
// process by a key of the executable, so that it is asked once.

#include "runtime/async_mutex.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>

namespace dravin {

template <class Key, class Answer>
struct ToolAnswerCache {
    std::mutex mutex;
    std::map<Key, Answer> by_key;
    // Commands that start together wait for one run of the tool instead of each running it.
    AsyncMutex asking;

    std::optional<Answer> find(const Key& key)
    {
        std::lock_guard lock(mutex);
        auto known = by_key.find(key);
        if (known == by_key.end())
            return std::nullopt;
        return known->second;
    }
    void keep(const Key& key, Answer answer)
    {
        std::lock_guard lock(mutex);
        by_key.insert_or_assign(key, std::move(answer));
    }

    // The kept answer, else what `ask()` (an awaitable of the answer and whether to keep it)
    // finds, asked by one caller at a time.
    template <class Ask>
    boost::asio::awaitable<Answer> answer(Key key, Ask ask)
    {
        if (auto known = find(key))
            co_return *known;
        auto turn = co_await asking.lock();
        if (auto known = find(key))
            co_return *known;
        auto [found, kept] = co_await ask();
        if (kept)
            keep(key, found);
        co_return found;
    }
};

}  // namespace dravin
