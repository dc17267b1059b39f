#pragma once
// JSON texts from outside the program (the vendor service's bodies, the App Store client's
// lines, update manifests) read into nlohmann::json. Copying and comparing such a value
// recurses once per level, so a text nested deeper than any real answer is refused before
// it becomes one.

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

}  // namespace dravin
