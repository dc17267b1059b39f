/*
 * Checks a JSON value against a table of member rules and hands back pointers to its parts.
 * read_record picks the object or array form, and both test each element with check_member and
 * stop at the first refusal. The pointers lead into the value that was passed in, so it must
 * outlive them. The small accessors at the end then turn a pointer, null included, into a plain
 * value or a default.
 */
#include "common/record_reader.h"

namespace dravin {
namespace {

std::string kind_text(const RecordShape& shape) { return "struct " + std::string(shape.name); }

std::string length_text(const RecordShape& shape)
{
    std::size_t count = shape.members.size();
    return kind_text(shape) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Answers the refusal text, or nothing when the value fits. Null fits only the OrNull kinds, or a
// Custom member whose check accepts it.
std::optional<std::string> check_member(const MemberRule& rule, const JsonNode& value)
{
    switch (rule.kind) {
    case MemberKind::Text:
        if (!value.is_string())
            return invalid_type_text(value, "a string");
        return std::nullopt;
    case MemberKind::TextOrNull:
        if (!value.is_string() && !value.is_null())
            return invalid_type_text(value, "a string");
        return std::nullopt;
    case MemberKind::Flag:
        if (!value.is_boolean())
            return invalid_type_text(value, "a boolean");
        return std::nullopt;
    case MemberKind::FlagOrNull:
        if (!value.is_boolean() && !value.is_null())
            return invalid_type_text(value, "a boolean");
        return std::nullopt;
    case MemberKind::Custom:
        // A Custom rule without a check accepts every value.
        return rule.check ? rule.check(value) : std::nullopt;
    }
    return std::nullopt;
}

// A null value is stored like a missing member, so callers cannot tell the two apart.
const JsonNode* stored(const JsonNode& value) { return value.is_null() ? nullptr : &value; }

Result<RecordMembers> read_object(const JsonNode& value, const RecordShape& shape, RepeatedKeys repeated)
{
    RecordMembers members(shape.members.size(), nullptr);
    // Kept apart from members because a member given as null also stores nullptr, yet must not be
    // reported as missing.
    std::vector<bool> seen(shape.members.size(), false);
    for (const auto& [key, member] : value.members) {
        std::size_t index = 0;
        while (index < shape.members.size() && shape.members[index].key != key)
            ++index;
        // Unknown keys are ignored, and their values are not checked.
        if (index == shape.members.size())
            continue;
        // Tested before the kind, so a repeated key is refused as a duplicate even if its value is
        // also wrong. Under LastStands each occurrence is checked and the last one overwrites,
        // even with null.
        if (seen[index] && repeated == RepeatedKeys::Refuse)
            return fail("duplicate field `" + key + "`");
        if (auto refusal = check_member(shape.members[index], member))
            return fail(*refusal);
        seen[index] = true;
        members[index] = stored(member);
    }
    // Runs after all given members, so a wrong kind is reported before a missing field.
    for (std::size_t index = 0; index < shape.members.size(); ++index) {
        if (!seen[index] && shape.members[index].when_missing == WhenMissing::Refuse)
            return fail("missing field `" + std::string(shape.members[index].key) + "`");
    }
    return members;
}

// Elements match members by position, and when_missing plays no part here.
Result<RecordMembers> read_array(const JsonNode& value, const RecordShape& shape)
{
    RecordMembers members(shape.members.size(), nullptr);
    const std::size_t length = value.items.size();
    for (std::size_t index = 0; index < shape.members.size(); ++index) {
        if (index >= length) {
            // With three members and one element, the second member's rule decides: either the
            // rest stay nullptr, or the length is refused.
            if (shape.members[index].may_end_array_here)
                return members;
            return fail("invalid length " + std::to_string(length) + ", expected " + length_text(shape));
        }
        if (auto refusal = check_member(shape.members[index], value.items[index]))
            return fail(*refusal);
        members[index] = stored(value.items[index]);
    }
    // Unlike unknown keys, surplus elements refuse the record, but only once the expected ones
    // have passed.
    if (length > shape.members.size())
        return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
    return members;
}

}  // namespace

std::string invalid_type_text(const JsonNode& found, std::string_view expected)
{
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

Result<RecordMembers> read_record(const JsonNode& value, const RecordShape& shape, RepeatedKeys repeated)
{
    if (value.is_object())
        return read_object(value, shape, repeated);
    if (value.is_array())
        return read_array(value, shape);
    return fail(invalid_type_text(value, kind_text(shape)));
}

// An absent member and an empty string both give ""; optional_text_member keeps them apart.
std::string text_member(const JsonNode* node) { return node && node->is_string() ? node->text : std::string(); }

std::optional<std::string> optional_text_member(const JsonNode* node)
{
    if (node && node->is_string())
        return node->text;
    return std::nullopt;
}

bool flag_member(const JsonNode* node, bool when_absent)
{
    return node && node->is_boolean() ? node->boolean : when_absent;
}

std::optional<bool> optional_flag_member(const JsonNode* node)
{
    if (node && node->is_boolean())
        return node->boolean;
    return std::nullopt;
}

}  // namespace dravin
