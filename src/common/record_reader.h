#pragma once
// Reads a record (a struct of named members) from a JsonNode with the strict rules our
// files and the page's arguments share: object or array form, exact key names, strict
// kinds, named refusals ("missing field `x`", "invalid type: …, expected …").

#include "common/json_document.h"
#include "common/result.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

enum class MemberKind {
    Text,          // a JSON string
    TextOrNull,    // a JSON string, or null meaning absent
    Flag,          // true or false
    FlagOrNull,    // true, false, or null meaning absent
    Custom,        // checked by the member's own reader
};

enum class WhenMissing {
    Refuse,   // the member must be given
    Absent,   // a missing member reads as absent (the record supplies its default)
};

// Checks a Custom member's value; answers the refusal text, or nothing when it is fine.
using MemberCheck = std::function<std::optional<std::string>(const JsonNode&)>;

struct MemberRule {
    std::string_view key;
    MemberKind kind;
    WhenMissing when_missing;
    // In the array form, whether the elements may end before this member.
    bool may_end_array_here = false;
    MemberCheck check = {};
};

struct RecordShape {
    std::string_view name;  // "LoginInput": refusals say "struct LoginInput"
    std::span<const MemberRule> members;
};

enum class RepeatedKeys {
    LastStands,  // the page's arguments: one value per key already
    Refuse,      // our files: a member given twice refuses the record
};

// One pointer per member in declaration order; nullptr when the member is missing or null.
using RecordMembers = std::vector<const JsonNode*>;

// Reads `value` as the record; the failure text is the refusal without position.
Result<RecordMembers> read_record(const JsonNode& value, const RecordShape& shape, RepeatedKeys repeated);

// The refusal text for a value of a different kind than expected.
std::string invalid_type_text(const JsonNode& found, std::string_view expected);

std::string text_member(const JsonNode* node);                     // "" when absent
std::optional<std::string> optional_text_member(const JsonNode* node);
bool flag_member(const JsonNode* node, bool when_absent);
std::optional<bool> optional_flag_member(const JsonNode* node);

}  // namespace dravin
