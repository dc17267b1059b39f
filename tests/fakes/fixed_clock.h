#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>

namespace dravin {

// A clock that stands still until a test moves it. Thread-safe.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::uint64_t now = 1'700'000'000) : now_(now) {}
    std::uint64_t now_unix_seconds() override { return now_.load(); }
    void set(std::uint64_t now) { now_.store(now); }
    void advance(std::uint64_t seconds) { now_.fetch_add(seconds); }

private:
    std::atomic<std::uint64_t> now_;
};

}  // namespace dravin
