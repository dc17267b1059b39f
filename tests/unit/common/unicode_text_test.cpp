/*
 * Tests the text helpers for trimming, lower-casing, counting and repairing UTF-8, and the form of
 * random UUIDs. Many inputs are spelled as raw bytes, so invisible or broken characters can be
 * seen in the source.
 */
#include "common/unicode_text.h"
#include "common/uuid_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace dravin {
namespace {

TEST(TrimUnicode, Table)
{
    struct Case {
        const char* name;
        std::string in, want;
    };
    const Case cases[] = {
        {"ascii spaces", "  a b \t\n", "a b"},
        {"no-break space and ideographic space", "\xC2\xA0" "x" "\xE3\x80\x80", "x"},
        {"line separator", "\xE2\x80\xA8y\xE2\x80\xA8", "y"},
        {"zero width space is not white space", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},
        {"only white space", " \xC2\xA0 ", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode(c.in), c.want);
        // is_blank must agree with trimming: blank is exactly what trims to nothing.
        EXPECT_EQ(is_blank(c.in), c.want.empty());
    }
}

TEST(LowerCasing, UnicodeAndAscii)
{
    EXPECT_EQ(to_lower_unicode("John.APPLESEED@Example.COM"), "john.appleseed@example.com");
    EXPECT_EQ(to_lower_unicode("ИВАН@ПОЧТА.РФ"), "иван@почта.рф");
    // Full lower-casing: capital I with dot above becomes i + combining dot.
    EXPECT_EQ(to_lower_unicode("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(to_lower_ascii("ÄBC"), "Äbc") << "only A to Z change";
    EXPECT_TRUE(ends_with_ascii_ci("App.IPA", ".ipa"));
    // The text is shorter than the suffix, so the length has to be checked before the ends are
    // compared.
    EXPECT_FALSE(ends_with_ascii_ci("ipa", ".ipa"));
}

TEST(CodePoints, CountCutAndRepair)
{
    EXPECT_EQ(code_point_count("Привет"), 6u);
    // Three Cyrillic letters take 6 bytes; a cut at byte 3 would split the second one.
    EXPECT_EQ(cut_code_points("Привет", 3), "При");
    EXPECT_EQ(cut_code_points("ab", 5), "ab");
    EXPECT_EQ(lossy_utf8("a\xD0"), "a\xEF\xBF\xBD") << "a character cut in half";
    // Each bad byte gets its own U+FFFD: 0xC0 can never start a character, and 0xAF is left
    // without a lead byte.
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong form";
    EXPECT_TRUE(is_valid_utf8("Привет"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST(UuidV4, FormAndVersion)
{
    // The fixed 4 is the version, and [89ab] holds the two variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace dravin
