#pragma once

#include <cstdint>
#include <span>

namespace dravin {

// A picture in constant data: rows from the top left, 4 bytes a pixel (red, green, blue,
// alpha). Referenced, never copied.
struct IconImage {
    unsigned width = 0;
    unsigned height = 0;
    std::span<const std::uint8_t> rgba;
};

}  // namespace dravin
