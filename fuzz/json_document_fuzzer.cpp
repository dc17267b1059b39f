// The strict JSON document reader against nlohmann's, under a comma-decimal locale: the same
// texts are valid and give the same values, apart from the known differences (NUL bytes, a
// byte-order mark, nesting beyond our limit, "-0" as a float, repeated keys kept).
#include "common/json_document.h"

#include "fuzz_support.h"

#include <nlohmann/json.hpp>

#include <clocale>
#include <cmath>

namespace {

using dravin::JsonNode;

// Walks both trees together; a kind or value that differs anywhere makes the whole comparison
// false. Each case checks nlohmann's type before its typed get, which would throw on another type.
bool same(const JsonNode& ours, const nlohmann::json& theirs)
{
    switch (ours.kind) {
    case JsonNode::Kind::Null: return theirs.is_null();
    case JsonNode::Kind::Boolean: return theirs.is_boolean() && theirs.get<bool>() == ours.boolean;
    case JsonNode::Kind::Signed:
        // nlohmann's is_number_integer is also true for unsigned numbers, so these are ruled out:
        // 5 has to be Unsigned on both sides, and Signed is left for numbers such as -5.
        return theirs.is_number_integer() && !theirs.is_number_unsigned() && theirs.get<std::int64_t>() == ours.signed_value;
    case JsonNode::Kind::Unsigned:
        return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.unsigned_value;
    case JsonNode::Kind::Float:
        // Our reader keeps "-0" as the float -0.0 while nlohmann gives the integer 0. The sign bit
        // limits this allowance to negative zero; a plain 0.0 must still meet a float.
        if (ours.float_value == 0 && std::signbit(ours.float_value) && theirs.is_number_integer())
            return theirs.get<std::int64_t>() == 0;  // "-0"
        return theirs.is_number_float() && theirs.get<double>() == ours.float_value;
    case JsonNode::Kind::String: return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.text;
    case JsonNode::Kind::Array:
        if (!theirs.is_array() || theirs.size() != ours.items.size())
            return false;
        for (std::size_t i = 0; i < ours.items.size(); ++i) {
            if (!same(ours.items[i], theirs[i]))
                return false;
        }
        return true;
    case JsonNode::Kind::Object: {
        if (!theirs.is_object())
            return false;
        std::size_t distinct = 0;
        for (std::size_t i = 0; i < ours.members.size(); ++i) {
            const auto& [key, value] = ours.members[i];
            // nlohmann keeps the last copy of a repeated key, so only the copy that find returns
            // is compared. For {"a":1,"a":2} the first member is skipped and 2 is checked against
            // nlohmann's 2.
            if (ours.find(key) != &value)
                continue;  // an earlier copy of a repeated key
            ++distinct;
            auto found = theirs.find(key);
            if (found == theirs.end() || !same(value, *found))
                return false;
        }
        // Every key of ours was found in theirs by now; equal counts also prove that theirs has no
        // key that ours lacks.
        return distinct == theirs.size();
    }
    }
    return false;
}

// Counts open brackets without parsing, so it also works on invalid text. Brackets inside strings
// do not count.
bool nests_deeper_than_ours(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and expose its
            // brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // 128 open brackets pass; the 129th returns true.
            if (++depth > 128)
                return true;
        } else if (c == ']' || c == '}') {
            // A stray closing bracket must not take the unsigned depth below zero, where it would
            // wrap to a huge number.
            if (depth > 0)
                --depth;
        }
    }
    return false;
}

}  // namespace

// The desktop window runs under the user's locale; a decimal comma there once changed numbers.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // setlocale returns null when a locale is not installed; the German one, also with a decimal
    // comma, is then tried.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = dravin::fuzz::as_text(data, size);
    auto ours = dravin::parse_json_document(text);
    if (ours) {
        (void)dravin::describe_json_value(*ours);
        (void)dravin::with_page_member_order(*ours);
    }
    // Our reader has already run on these texts, so they still exercise it; only the comparison is
    // left out.
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF") || nests_deeper_than_ours(text))
        return 0;
    // The last argument turns exceptions off: invalid text gives a discarded value, which the next
    // check reads.
    auto theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    DRAVIN_FUZZ_CHECK(ours.ok() == !theirs.is_discarded());
    if (ours)
        DRAVIN_FUZZ_CHECK(same(*ours, theirs));
    return 0;
}
