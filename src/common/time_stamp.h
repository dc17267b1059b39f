#pragma once

#include <chrono>
#include <cstdint>

namespace dravin {

// Seconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point when);
std::uint64_t unix_seconds_now();

}  // namespace dravin
