/*
 * Keeps secrets in a map keyed by user and answers the CredentialStore calls from it. Those calls
 * first consult a read or a write failure text and, while one is set, return it instead of
 * touching the map. A test seeds and inspects the map through put() and secret(), which skip both
 * the failures and the counters. One mutex covers the map, the failure texts and the counters.
 */
#pragma once
// An in-memory credential store for tests, with switchable failures. Thread-safe.

#include "platform/credential_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

class MemoryCredentialStore final : public CredentialStore {
public:
    Entry get(std::string_view user) override
    {
        std::lock_guard lock(lock_);
        // Counted before the failure check, so failed lookups count too: a failing get() followed
        // by a healed one makes reads() 2, while the same pair of set() calls makes writes() 1.
        ++reads_;
        if (read_failure_)
            return {Lookup::Failed, {}, *read_failure_};
        auto found = secrets_.find(std::string(user));
        if (found == secrets_.end())
            return {Lookup::NotFound, {}, {}};
        return {Lookup::Found, found->second, {}};
    }

    Result<void> set(std::string_view user, std::string_view secret) override
    {
        std::lock_guard lock(lock_);
        if (write_failure_)
            return fail(*write_failure_);
        ++writes_;
        secrets_[std::string(user)] = std::string(secret);
        return {};
    }

    Result<void> remove(std::string_view user) override
    {
        std::lock_guard lock(lock_);
        if (write_failure_)
            return fail(*write_failure_);
        ++writes_;
        // Removing a user the map does not hold still succeeds and counts as a write.
        secrets_.erase(std::string(user));
        return {};
    }

    // What the store holds, bypassing the failure modes.
    std::optional<std::string> secret(std::string_view user)
    {
        std::lock_guard lock(lock_);
        auto found = secrets_.find(std::string(user));
        return found == secrets_.end() ? std::nullopt : std::optional(found->second);
    }
    void put(std::string_view user, std::string_view secret)
    {
        std::lock_guard lock(lock_);
        secrets_[std::string(user)] = std::string(secret);
    }

    // Every read (or every write and removal) fails with `text` until healed.
    void fail_reads(std::string text)
    {
        std::lock_guard lock(lock_);
        read_failure_ = std::move(text);
    }
    void fail_writes(std::string text)
    {
        std::lock_guard lock(lock_);
        write_failure_ = std::move(text);
    }
    // Clears both failures at once; the stored secrets and the counters stay as they were.
    void heal()
    {
        std::lock_guard lock(lock_);
        read_failure_.reset();
        write_failure_.reset();
    }

    int reads()
    {
        std::lock_guard lock(lock_);
        return reads_;
    }
    // Successful writes and removals.
    int writes()
    {
        std::lock_guard lock(lock_);
        return writes_;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> secrets_;
    // Engaged means reads fail, even when the text itself is empty.
    std::optional<std::string> read_failure_;
    std::optional<std::string> write_failure_;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace dravin
