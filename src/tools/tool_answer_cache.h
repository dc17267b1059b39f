#pragma once
// What a tool answered about itself (its dialect, its release), kept for the life of the
// process by a key of the executable, so that it is asked once.

#include "runtime/async_mutex.h"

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
};

}  // namespace dravin
