/*
 * Checks that floating-point numbers in JSON text are read the same under any decimal separator of
 * the C locale. One table runs twice, first under the current locale and then under one with a
 * decimal comma. Values too large for a double are refused, while values too small become zero.
 */
#include "common/json_document.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

namespace dravin {
namespace {

// The value of a number document, or none when it is refused.
std::optional<double> read_float(const std::string& text)
{
    auto doc = parse_json_document(text);
    if (!doc.ok())
        return std::nullopt;
    // A whole number can be a Float too: 18446744073709551616 is 2^64, one more than an unsigned
    // 64-bit integer can hold.
    EXPECT_EQ(doc->kind, JsonNode::Kind::Float) << text;
    return doc->float_value;
}

void expect_numbers_read_locale_free()
{
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // 1.7976931348623159e308 lies just past the largest double and would round to infinity. 1e-320
    // is subnormal but still representable, so it must not collapse to zero.
    const Case cases[] = {
        {"1.5", 1.5},
        {"-2.25e3", -2250.0},
        {"1.5e400", std::nullopt},
        {"-1.5e400", std::nullopt},
        {"1.7976931348623159e308", std::nullopt},
        {"1797693134862315900000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000.5",
         std::nullopt},
        {"1e99999999999999999999999", std::nullopt},
        {"2.5e-400", 0.0},
        {"0.00001e-400", 0.0},
        {"1e-99999999999999999999999", 0.0},
        {"1e-320", 1e-320},
        {"0e999999999", 0.0},
        {"18446744073709551616", 18446744073709551616.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_float(c.text), c.want);
    }
    // -0.0 compares equal to 0.0, so the lost sign would go unnoticed in the table and needs
    // signbit.
    auto negative_zero = read_float("-2.5e-400");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(JsonNumbers, ReadWithoutTheLocale) { expect_numbers_read_locale_free(); }

// The window's toolkit sets the user's locale, where the decimal separator may be a comma.
TEST(JsonNumbers, ReadTheSameUnderACommaDecimalLocale)
{
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen || std::localeconv()->decimal_point[0] != ',') {
        // The loop may already have switched the locale, so it is restored before the skip leaves
        // the test.
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    SCOPED_TRACE(chosen);
    expect_numbers_read_locale_free();
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
}  // namespace dravin
