#pragma once

#include <cstdint>

namespace dravin {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch; 0 when the clock stands before it.
    virtual std::uint64_t now_unix_seconds() = 0;
};

}  // namespace dravin
