#pragma once
// Readers of the App Store client's answers printed with "--format json": one JSON object
// on a line of its own among other lines.

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

// The signed-in e-mail of a session check (trimmed), or the client's error text without
// colour codes, or "Не удалось проверить сессию Apple ID".
Result<std::string> parse_auth_info(std::string_view output);

// The external version identifiers of the first successful line that has them; an empty
// list when successful lines carried none; none without a successful line.
std::optional<std::vector<std::string>> parse_version_list(std::string_view output);

// A string (trimmed, not empty) or an integer in the signed 64-bit range, as text.
std::optional<std::string> json_value_text(const nlohmann::json& value);

// Whether a version entry's id is in the list; an entry without a usable id matches any
// non-empty list.
bool version_id_matches(const nlohmann::json& entry, const std::vector<std::string>& version_ids);

}  // namespace dravin
