/*
 * Checks how JSON handed to shell commands becomes typed input records, and the exact refusal text
 * when it does not. Most inputs are parsed, put into page member order and given to one reader,
 * whose answer a table compares as text. The catalog install record is also read straight from the
 * parsed text with repeated keys refused, and there it must give the same version id as the page
 * form. The last test writes that record and reads it back, so writer and reader have to agree on
 * names and on how absent values look.
 */
#include "shell/command_inputs.h"

#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <functional>

namespace dravin {
namespace {

// A text that does not parse is recorded as a failure and an empty node is passed on, so the
// calling test reaches its own checks instead of stopping here. The page order matters for rows
// with two bad members: `{"password":1,"email":true}` is refused for the email, although the
// password is written first.
JsonNode page_value(std::string_view text)
{
    auto parsed = parse_json_document(text);
    EXPECT_TRUE(parsed) << text;
    return with_page_member_order(parsed ? std::move(*parsed) : JsonNode{});
}

// Reads the text with one of the readers and answers "ok" or the refusal text.
using Reader = std::function<std::string(const JsonNode&)>;

// Hides the record type behind one signature, so readers of different records fit into the same
// table column. Field values are lost on the way; tests that need them call the reader directly.
template <class Record>
Reader reader(Result<Record> (*read)(const JsonNode&))
{
    return [read](const JsonNode& value) {
        auto record = read(value);
        return record ? std::string("ok") : record.error_text();
    };
}

// The catalog reader can also be given a RepeatedKeys argument, and a function's pointer type
// keeps such a parameter even when it has a default. Calling it from a lambda with the value alone
// gives the one-argument form that the table needs.
Reader catalog_reader()
{
    return [](const JsonNode& value) {
        auto record = read_catalog_install_input(value);
        return record ? std::string("ok") : record.error_text();
    };
}

TEST(CommandInputs, RefusalTexts)
{
    struct Case {
        const char* name;
        Reader read;
        const char* input;
        // Compared as a whole, so a changed word or quote mark in a refusal fails the row.
        const char* want;
    };
    // Arrays are read by position, and optional elements may still have to be present: login
    // refuses two elements but takes four with the last two null. The catalog form wants seven and
    // lets just the last one be missing, so six pass, five are refused by length and eight are too
    // many. Elements are checked before the length, which is why `["T",5]` complains about the 5
    // and not about having two elements.
    const Case cases[] = {
        {"resolve with only appId", reader(read_resolve_catalog_input), R"({"appId":"7"})", "ok"},
        {"resolve restoreOnly null", reader(read_resolve_catalog_input), R"({"appId":"7","restoreOnly":null})",
         "invalid type: null, expected a boolean"},
        {"resolve one-element array", reader(read_resolve_catalog_input), R"(["7"])", "ok"},
        {"resolve empty array", reader(read_resolve_catalog_input), "[]",
         "invalid length 0, expected struct ResolveCatalogInput with 2 elements"},
        {"login two-element array", reader(read_login_input), R"(["a","b"])",
         "invalid length 2, expected struct LoginInput with 4 elements"},
        {"login four elements, last two null", reader(read_login_input), R"(["a","b",null,null])", "ok"},
        {"login null password element", reader(read_login_input), R"(["a",null,null,null])",
         "invalid type: null, expected a string"},
        {"login capital Email skipped", reader(read_login_input), R"({"Email":"a","password":"b"})",
         "missing field `email`"},
        {"login both wrong: first in byte order", reader(read_login_input), R"({"password":1,"email":true})",
         "invalid type: boolean `true`, expected a string"},
        {"login resend as text", reader(read_login_input), R"({"email":"a","password":"b","resend_code":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {"catalog without in_store", catalog_reader(), R"({"title":"T","bundle_id":"b"})", "missing field `in_store`"},
        {"catalog in_store null", catalog_reader(), R"({"title":"T","bundle_id":"b","in_store":null})",
         "invalid type: null, expected a boolean"},
        {"catalog in_store as text", catalog_reader(), R"({"title":"T","bundle_id":"b","in_store":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {"catalog numeric app_store_id", catalog_reader(),
         R"({"title":"T","bundle_id":"b","in_store":true,"app_store_id":123})",
         "invalid type: integer `123`, expected a string"},
        {"catalog missing order title first", catalog_reader(), R"({"in_store":true})", "missing field `title`"},
        {"catalog missing bundle_id", catalog_reader(), R"({"title":"T","in_store":true})", "missing field `bundle_id`"},
        {"catalog eight elements", catalog_reader(), R"(["T","b",null,true,null,null,"9",1])",
         "invalid length 8, expected fewer elements in array"},
        {"catalog seven elements", catalog_reader(), R"(["T","b",null,true,null,null,"9"])", "ok"},
        {"catalog six elements, without a version id", catalog_reader(), R"(["T","b","1",false,"15.0","1.2"])", "ok"},
        {"catalog five elements", catalog_reader(), R"(["T","b","1",false,"15.0"])",
         "invalid length 5, expected struct CatalogInstallInput with 7 elements"},
        {"catalog version id of another kind", catalog_reader(),
         R"({"title":"T","bundle_id":"b","in_store":true,"external_version_id":{"id":9}})", "ok"},
        {"catalog wrong element before length", catalog_reader(), R"(["T",5])",
         "invalid type: integer `5`, expected a string"},
        {"empty object", reader(read_account_email_input), "{}", "missing field `email`"},
        {"null as input", reader(read_account_email_input), "null",
         "invalid type: null, expected struct AccountEmailInput"},
        {"text as input", reader(read_select_device_input), R"("x")",
         R"(invalid type: string "x", expected struct SelectDeviceInput)"},
        {"number as input", reader(read_cached_ipa_input), "1.5",
         "invalid type: floating point `1.5`, expected struct CachedIpaInput"},
        {"empty udid accepted", reader(read_select_device_input), R"({"udid":""})", "ok"},
        {"extra members skipped", reader(read_probe_account_restore_app_input), R"({"appId":"1","x":{"y":[1]}})", "ok"},
        {"probe array too long", reader(read_probe_account_restore_app_input), R"(["1","2"])",
         "invalid length 2, expected fewer elements in array"},
    };
    // The expectation inside does not stop the loop, so one wrong row leaves the others to be
    // checked, and the trace names the row that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(page_value(c.input)), c.want);
    }
}

TEST(CommandInputs, ValuesAsGiven)
{
    // Null in an optional member reads the same as no value, while the spaces and capitals of the
    // email must come through untouched.
    auto login = read_login_input(page_value(R"({"email":" A@B ","password":"p","two_factor_code":null,"resend_code":null})"));
    // The result is dereferenced below, so the test has to stop here if the read was refused.
    ASSERT_TRUE(login);
    EXPECT_EQ(login->email, " A@B ") << "readers never trim or change case";
    EXPECT_FALSE(login->two_factor_code);
    EXPECT_FALSE(login->resend_code);

    auto full = read_login_input(page_value(R"({"email":"a","password":"p","two_factor_code":"123456","resend_code":true})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->two_factor_code, "123456");
    // Compared with true instead of merely tested, because an optional holding false would also
    // pass a plain truth check.
    EXPECT_EQ(full->resend_code, true);

    auto resolve = read_resolve_catalog_input(page_value(R"({"appId":"9","restoreOnly":true})"));
    ASSERT_TRUE(resolve);
    EXPECT_TRUE(resolve->restoreOnly);

    // Both emails get through parsing; on the page path the second one wins. The strict form,
    // tested further down, refuses such input instead.
    auto repeated = read_account_email_input(page_value(R"({"email":"first","email":"last"})"));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->email, "last") << "from the page the last value stands";
}

// Only a text that is not blank names a version; whatever else stands there asks for the latest,
// so a record of another release or a page's odd value never makes the job unreadable.
TEST(CatalogInstallInput, ExternalVersionIdReadsAsATrimmedTextOrNone)
{
    struct Case {
        const char* name;
        const char* member;  // appended to a valid object; "" leaves the member out
        std::optional<std::string> want;
    };
    // The `\t` in the trimmed row sits in a raw string, so it reaches the parser as a JSON escape
    // and becomes a real tab, which is then trimmed with the leading space. Numbers are not turned
    // into text: 880713996 without quotes gives no version, just like a flag or a list.
    const Case cases[] = {
        {"missing", "", std::nullopt},
        {"null", R"(,"external_version_id":null)", std::nullopt},
        {"a text", R"(,"external_version_id":"880713996")", "880713996"},
        {"trimmed", R"(,"external_version_id":" 880713996\t")", "880713996"},
        {"blank", R"(,"external_version_id":"   ")", std::nullopt},
        {"a number", R"(,"external_version_id":880713996)", std::nullopt},
        {"a flag", R"(,"external_version_id":true)", std::nullopt},
        {"a list", R"(,"external_version_id":["880713996"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The member text brings its own leading comma and the closing brace is added here, so an
        // empty member still leaves a valid object.
        std::string text = std::string(R"({"title":"T","bundle_id":"b","in_store":false)") + c.member + "}";
        auto from_page = read_catalog_install_input(page_value(text));
        ASSERT_TRUE(from_page) << from_page.error_text();
        EXPECT_EQ(from_page->external_version_id, c.want);
        // The same text is parsed again without the page ordering, to show that the strict form is
        // just as lenient about odd version values.
        auto file = parse_json_document(text);
        ASSERT_TRUE(file);
        auto from_file = read_catalog_install_input(*file, RepeatedKeys::Refuse);
        ASSERT_TRUE(from_file) << from_file.error_text();
        EXPECT_EQ(from_file->external_version_id, c.want);
    }
}

TEST(CatalogInstallInput, FileFormRefusesRepeatedKeyAndRoundTrips)
{
    // Parsing alone accepts the repeated title; the refusal has to come from the reader, which can
    // only see it because both members are still in the parsed value.
    auto text = parse_json_document(R"({"title":"A","title":"B","bundle_id":"b","in_store":true})");
    ASSERT_TRUE(text);
    auto refused = read_catalog_install_input(*text, RepeatedKeys::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "duplicate field `title`");

    // Filled by position: title, bundle id, store id, in_store, min_ios, version, external version
    // id. Two optionals stay empty and the title holds quotes and Cyrillic, so the text below
    // covers null, escaping and plain UTF-8 at once.
    CatalogInstallInput input{"Игра \"X\"", "com.x", std::nullopt, true, "15.0", std::nullopt, "880"};
    JsonWriter writer(JsonWriter::Style::Pretty);
    write_catalog_install_input(writer, input);
    // Empty optionals are written as null, not left out, and there is no newline after the closing
    // brace.
    EXPECT_EQ(writer.text(),
              "{\n  \"title\": \"Игра \\\"X\\\"\",\n  \"bundle_id\": \"com.x\",\n  \"app_store_id\": null,\n"
              "  \"in_store\": true,\n  \"min_ios\": \"15.0\",\n  \"version\": null,\n  \"external_version_id\": \"880\"\n}");
    // Reading back with repeated keys refused also shows that the writer puts out no member twice.
    auto back = parse_json_document(writer.text());
    ASSERT_TRUE(back);
    auto read_back = read_catalog_install_input(*back, RepeatedKeys::Refuse);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(*read_back, input);
}

}  // namespace
}  // namespace dravin
