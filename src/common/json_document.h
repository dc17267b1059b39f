#pragma once
// A JSON value tree that keeps what a strict record reader needs and nlohmann-json
// drops: members in the order of the text, repeated keys, and where each value starts.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravin {

struct JsonPosition {
    std::size_t line = 0;  // 1-based; 0 when the value did not come from a text
    std::size_t column = 0;
};

struct JsonMember;

struct JsonNode {
    enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t signed_value = 0;  // only negative integers are Signed
    std::uint64_t unsigned_value = 0;
    double float_value = 0;
    std::string text;
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;
    JsonPosition position;

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_boolean() const { return kind == Kind::Boolean; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_array() const { return kind == Kind::Array; }
    // The last member with this key, or null.
    const JsonNode* find(std::string_view key) const;
};

// A key and its value. Not a std::pair: clang with libstdc++ refuses a pair of the type
// being defined inside it.
struct JsonMember {
    JsonMember(std::string key, JsonNode value) : first(std::move(key)), second(std::move(value)) {}

    std::string first;
    JsonNode second;
};

// Reads a whole document strictly: UTF-8 without a byte-order mark, one value, then
// only spaces, tabs, carriage returns and line feeds. Members keep the order of the text
// and repeated keys are kept. The failure text names what is wrong and where.
Result<JsonNode> parse_json_document(std::string_view text);

// The view the page's arguments arrive in: every object holds one value per key (the last
// one given) and lists its members in byte order of the keys.
JsonNode with_page_member_order(JsonNode value);

// How a found value is described in a refusal: null, boolean `true`, integer `5`,
// floating point `1.5`, string "a", sequence, map.
std::string describe_json_value(const JsonNode& value);

}  // namespace dravin
