#pragma once
// JSON texts from outside the program (the vendor service's bodies, the App Store client's
// lines, update manifests) read into nlohmann::json. Copying and comparing such a value
// recurses once per level, so a text nested deeper than any real answer is refused before
// it becomes one.

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace dravin {

inline constexpr std::size_t outside_json_depth_limit = 128;

// Whether the arrays and objects of the text nest at most `limit` deep. Brackets inside
// strings do not count; the text need not be valid JSON.
bool json_nesting_within(std::string_view text, std::size_t limit = outside_json_depth_limit);

// The value of a whole JSON text; none when it is not JSON or nests too deep.
std::optional<nlohmann::json> parse_outside_json(std::string_view text, std::size_t limit = outside_json_depth_limit);

struct OutsideJsonLimits {
    std::size_t depth = outside_json_depth_limit;
    // Values of every kind, containers and the root included. A body of tiny values ("0,"
    // is two bytes) would otherwise cost a tree many times its own size.
    std::size_t values = 0;
};

// Reads a whole text as exactly one JSON value: UTF-8 without a byte-order mark, white
// space around it only, a repeated key keeping its last value, "-0" read as the float -0.0.
// Stops as soon as the text nests deeper or holds more values than `limits` allow. The
// failure is the reader's description.
Result<nlohmann::json> read_bounded_json(std::string_view text, OutsideJsonLimits limits);

}  // namespace dravin
