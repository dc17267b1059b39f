/*
 * Tests the limits put on JSON from outside: how deep it may nest and how many values it may hold.
 * json_nesting_within works on bare text and needs no valid JSON, parse_outside_json applies the
 * fixed outside_json_depth_limit, and read_bounded_json takes both limits from its caller. The
 * boundary rows come in pairs, one at the limit and one just past it, because the limits are
 * inclusive. One test carries a parsed value on into the version rules to show that moderate
 * nesting still works there.
 */
#include "common/outside_json.h"

#include "common/version_rules.h"
#include "fakes/hostile_inputs.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using testing::deep_json;

TEST(JsonNestingWithin, Table)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        bool within;
    };
    // The limit is compared with the deepest point reached, not with the depth at the end. In the
    // escape row the string ends after the two backslashes, so [[]] counts and the depth is 3;
    // taken as still inside the string, it would be 1. In the row of leading closers a count
    // allowed to fall to -4 would peak at -1 and wrongly fit.
    const Case cases[] = {
        {"flat", R"({"a":1,"b":[]})", 2, true},
        {"at the limit", deep_json(3), 3, true},
        {"past the limit", deep_json(4), 3, false},
        {"objects and arrays count alike", R"({"a":[{"b":[]}]})", 3, false},
        {"brackets in strings do not count", R"(["[[[[{{{{", "\"[[[["])", 1, true},
        {"an escaped backslash ends the escape", R"(["\\", [[]]])", 2, false},
        {"closing brackets first do not lower the count", "]]]]" + deep_json(3), 2, false},
        {"not JSON", "hello", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within);
    }
}

TEST(ParseOutsideJson, ValuesAndRefusals)
{
    auto value = parse_outside_json(R"({"a":[1,"x",{"b":null}]})");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["a"][1], "x");
    EXPECT_FALSE(parse_outside_json("{\"a\":"));
    EXPECT_FALSE(parse_outside_json(""));
    EXPECT_TRUE(parse_outside_json(deep_json(outside_json_depth_limit)));
    EXPECT_FALSE(parse_outside_json(deep_json(outside_json_depth_limit + 1)));
}

// A version entry 100,000 levels deep once overflowed the stack when the version rules
// copied it; it is now refused before it becomes a value.
TEST(ParseOutsideJson, DeepVersionEntryNeverReachesTheVersionRules)
{
    // The outer object, the versions array and the entry add three levels around the nested part.
    std::string body = R"({"versions":[{"version":"1.0","in_store":true,"extra":)" + deep_json(100000, "1") + "}]}";
    EXPECT_FALSE(parse_outside_json(body));

    auto shallow = parse_outside_json(R"({"versions":[{"version":"1.0","in_store":true,"extra":)" +
                                      deep_json(100, "1") + "}]}");
    ASSERT_TRUE(shallow);
    // The entries are copied out of the parsed value, which is the step that needs bounded depth.
    VersionEntries entries((*shallow)["versions"].begin(), (*shallow)["versions"].end());
    EXPECT_EQ(store_candidates(sort_version_entries(entries), false, entries).size(), 1u);
}

TEST(ReadBoundedJson, StrictAndBounded)
{
    struct Case {
        const char* name;
        std::string text;
        OutsideJsonLimits limits;
        const char* want;  // the value's dump, or nullptr for a refusal
    };
    // With 100 values allowed, the count stays out of play in the rows that use this, so they are
    // decided by depth or syntax.
    const OutsideJsonLimits roomy{.depth = 4, .values = 100};
    // A container counts as a value itself: [0,0,0] makes 4, the array and its three numbers.
    // Likewise {"a":0,"b":0} makes 3 and is refused at 2. In the UTF-8 row 0xC3 needs a
    // continuation byte, and 0x28 is a plain bracket.
    const Case cases[] = {
        {"a value with white space around it", " \r\n\t{\"a\":[1,-2,1.5,\"x\",null,true]} ", roomy,
         R"({"a":[1,-2,1.5,"x",null,true]})"},
        {"a repeated key keeps its last value", R"({"a":1,"b":2,"a":3})", roomy, R"({"a":3,"b":2})"},
        {"minus zero is a float", "[-0,0]", roomy, "[-0.0,0]"},
        {"integers past 64 bits are floats", "18446744073709551616", roomy, "1.8446744073709552e+19"},
        {"exactly as many values as allowed", "[0,0,0]", {.depth = 4, .values = 4}, "[0,0,0]"},
        {"one value too many", "[0,0,0,0]", {.depth = 4, .values = 4}, nullptr},
        {"members count as values", R"({"a":0,"b":0})", {.depth = 4, .values = 2}, nullptr},
        {"exactly as deep as allowed", deep_json(4), roomy, "[[[[]]]]"},
        {"one level too deep", deep_json(5), roomy, nullptr},
        {"a byte-order mark", "\xEF\xBB\xBF[]", roomy, nullptr},
        {"text after the value", "[] []", roomy, nullptr},
        {"nothing", "", roomy, nullptr},
        {"invalid UTF-8 in a string", "[\"\xC3\x28\"]", roomy, nullptr},
        {"a lone surrogate", R"(["\uD800"])", roomy, nullptr},
        {"a number too large for a double", "1e999", roomy, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = read_bounded_json(c.text, c.limits);
        if (c.want) {
            ASSERT_TRUE(value.ok()) << value.error_text();
            EXPECT_EQ(value->dump(), c.want);
        } else {
            EXPECT_FALSE(value.ok());
        }
    }
    // The array and two zeros make 3 values, and the text names the limit, not the number found.
    EXPECT_EQ(read_bounded_json("[0,0]", {.depth = 4, .values = 2}).error_text(), "more than 2 values");
}

}  // namespace
}  // namespace dravin
