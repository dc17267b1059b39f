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
    std::string body = R"({"versions":[{"version":"1.0","in_store":true,"extra":)" + deep_json(100000, "1") + "}]}";
    EXPECT_FALSE(parse_outside_json(body));

    auto shallow = parse_outside_json(R"({"versions":[{"version":"1.0","in_store":true,"extra":)" +
                                      deep_json(100, "1") + "}]}");
    ASSERT_TRUE(shallow);
    VersionEntries entries((*shallow)["versions"].begin(), (*shallow)["versions"].end());
    EXPECT_EQ(store_candidates(sort_version_entries(entries), false, entries).size(), 1u);
}

}  // namespace
}  // namespace dravin
