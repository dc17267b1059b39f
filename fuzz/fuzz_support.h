#pragma once
// Shared by the fuzz targets: a check that stops the run with a message, and a way to cut
// one input into several parts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace dravin::fuzz {

// Unlike assert, never compiled out.
#define DRAVIN_FUZZ_CHECK(condition)                                                              \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The next part of `rest` up to a NUL byte (consumed), or all of it.
inline std::string_view take_part(std::string_view& rest)
{
    auto end = rest.find('\0');
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return part;
}

}  // namespace dravin::fuzz
