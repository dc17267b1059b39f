/*
 * Pins the exact text the JSON writer gives and the rules by which the strict parser takes or
 * refuses text. The writer tests chain calls on one JsonWriter and compare its whole text() with a
 * literal, so a change of a single byte shows. The parser tests go the other way: text becomes a
 * JsonNode tree that keeps member order, repeats, number kinds and line positions. That tree is
 * then the input of with_page_member_order and describe_json_value.
 */
#include "common/json_document.h"
#include "common/json_writer.h"
#include "common/record_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace dravin {
namespace {

TEST(FormatF64, Table)
{
    struct Case {
        double value;
        const char* want;
    };
    // Plain notation holds from 1e-5 up to 1e15 in these rows, while 1e-7 and 1e16 take an
    // exponent without a plus sign. A whole number in plain notation keeps its ".0", so 100.0 does
    // not read back as an integer. 1.0 / 3 shows the shortest digits that still give the same
    // double.
    const Case cases[] = {
        {0.0, "0.0"},         {100.0, "100.0"},        {42.5, "42.5"},      {1.0 / 3, "0.3333333333333333"},
        {0.1, "0.1"},         {1e-5, "0.00001"},       {1e-7, "1e-7"},      {1.5e-7, "1.5e-7"},
        {12345.678, "12345.678"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1e17, "1e17"},
        {-2.25, "-2.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(format_f64(c.value), c.want);
    }
}

TEST(JsonWriter, NonFiniteIsNullAndStringEscapes)
{
    JsonWriter w;
    w.begin_array()
        .f64(std::numeric_limits<double>::quiet_NaN())
        .f64(std::numeric_limits<double>::infinity())
        .string("a\"b\\c/\n\t\r\b\f\x01\x1f\x7f Привет")
        .end_array();
    EXPECT_EQ(w.text(), "[null,null,\"a\\\"b\\\\c/\\n\\t\\r\\b\\f\\u0001\\u001f\x7f Привет\"]");
}

TEST(JsonWriter, InvalidUtf8IsRepaired)
{
    JsonWriter w;
    // The literal is split because b is a hex digit and would otherwise join the \xff escape. The
    // stray byte comes out as U+FFFD, the bytes EF BF BD.
    w.string("a\xff" "b");
    EXPECT_EQ(w.text(), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonWriter, PrettyStyleMatchesOurFiles)
{
    JsonWriter w(JsonWriter::Style::Pretty);
    // The three chains build one document: the array opened last here receives the object of the
    // next chain, and the third closes it. Empty containers stay on one line, and no newline
    // follows the final brace.
    w.begin_object().key("a").string("x").key("list").begin_array().end_array().key("items").begin_array();
    w.begin_object().key("k").null().end_object();
    w.end_array().key("empty").begin_object().end_object().end_object();
    EXPECT_EQ(w.text(), "{\n  \"a\": \"x\",\n  \"list\": [],\n  \"items\": [\n    {\n      \"k\": null\n    }\n  ],\n  \"empty\": {}\n}");
}

TEST(JsonWriter, ValuesInByteOrderOfKeys)
{
    JsonWriter w;
    w.value(nlohmann::json::parse(R"({"b":1,"a":[true,null,-3,2.5],"Z":{"y":"x"},"é":0})"));
    // Z (0x5A) sorts before a (0x61), and é comes last because its first UTF-8 byte is 0xC3.
    EXPECT_EQ(w.text(), R"({"Z":{"y":"x"},"a":[true,null,-3,2.5],"b":1,"é":0})");
}

TEST(ParseJsonDocument, StrictDocumentRules)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The 200 brackets of the nesting row are balanced, so depth is the sole reason to refuse it.
    const Case cases[] = {
        {"object with trailing white space", "{\"a\":1} \n\t\r", true},
        {"byte-order mark refused", "\xEF\xBB\xBF{}", false},
        {"trailing text refused", "{} x", false},
        {"two values refused", "{}{}", false},
        {"empty refused", "", false},
        {"trailing comma refused", "[1,]", false},
        {"control character in string refused", "\"a\x01\"", false},
        {"lone surrogate refused", "\"\\udc00\"", false},
        {"surrogate pair", "\"\\ud83d\\ude00\"", true},
        {"leading zero refused", "01", false},
        {"invalid utf-8 refused", "\"\xff\"", false},
        {"deep nesting refused", std::string(200, '[') + std::string(200, ']'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_json_document(c.text).ok(), c.ok);
    }
}

TEST(ParseJsonDocument, KeepsTextOrderRepeatsAndPositions)
{
    // The number of "big" is 2^64, one more than an unsigned 64-bit integer can hold, so it has to
    // fall back to a float.
    auto doc = parse_json_document("{\n  \"b\": 1,\n  \"a\": -2,\n  \"b\": 1.5,\n  \"big\": 18446744073709551616\n}");
    ASSERT_TRUE(doc) << doc.error_text();
    ASSERT_EQ(doc->members.size(), 4u);
    EXPECT_EQ(doc->members[0].first, "b");
    EXPECT_EQ(doc->members[1].second.kind, JsonNode::Kind::Signed);
    EXPECT_EQ(doc->members[2].second.kind, JsonNode::Kind::Float);
    EXPECT_EQ(doc->members[3].second.kind, JsonNode::Kind::Float) << "beyond 64 bits";
    EXPECT_EQ(doc->members[1].second.position.line, 3u);
    EXPECT_EQ(doc->find("b")->float_value, 1.5) << "the last value stands";

    // The document is moved from here and must not be read afterwards. The two b members fold into
    // one that holds 1.5, which leaves a, b and big.
    JsonNode page = with_page_member_order(std::move(*doc));
    ASSERT_EQ(page.members.size(), 3u);
    EXPECT_EQ(page.members[0].first, "a");
    EXPECT_EQ(page.members[1].second.float_value, 1.5);
}

TEST(ParseJsonDocument, ErrorNamesLineAndColumn)
{
    auto doc = parse_json_document("{\n  \"a\": tru\n}");
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error_text().find("line 2"), std::string::npos) << doc.error_text();
}

TEST(DescribeJsonValue, SerdeWording)
{
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.5", "floating point `1.5`"},
        {"1.0", "floating point `1.0`"},
        {R"("a\"b")", R"(string "a\"b")"},
        {"-0", "floating point `-0.0`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
        {R"("\u0000\t\n\r\\/'")", R"(string "\0\t\n\r\\/'")"},
        {R"("\u001b\u007f\u00a0\u200b\u2028 ")", R"(string "\u{1b}\u{7f}\u{a0}\u{200b}\u{2028} ")"},
        {R"("e\u0301 Привет ✓")", R"(string "e\u{301} Привет ✓")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = parse_json_document(c.text);
        ASSERT_TRUE(doc);
        EXPECT_EQ(describe_json_value(*doc), c.want);
    }
}

}  // namespace
}  // namespace dravin
