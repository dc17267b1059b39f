/*
 * Turns a clock time into whole seconds, dropping fractions; a time before 1970 is clamped first,
 * since casting a negative count to unsigned would give a huge number.
 */
#include "common/time_stamp.h"

namespace dravin {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point when)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace dravin
