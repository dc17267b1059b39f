/*
 * Pins down, with tables of literal client output, how the text ipatool prints is turned into
 * answers: colour codes are stripped, an account or an error is found, version ids are collected,
 * and an entry is matched against such ids. The parsing rows put noise, broken JSON and several
 * answers on separate lines, because what matters is which line ends the search. The loops trace
 * the row's name, so a failure says which row broke.
 */
#include "tools/ipatool_output.h"
#include "tools/tool_patterns.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using nlohmann::json;

TEST(StripAnsi, OnlyColourSequences)
{
    struct Case {
        const char* name;
        std::string in, want;
    };
    // Only sequences that end in `m` go, including the bare reset without numbers; `\x1b[2K`,
    // which erases a line, stays in the text.
    const Case cases[] = {
        {"colours", "\x1b[1;31merror\x1b[0m: x", "error: x"},
        {"bare reset", "\x1b[m!", "!"},
        {"cursor movement stays", "\x1b[2Kline", "\x1b[2Kline"},
        {"no escape", "plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_ansi(c.in), c.want);
    }
}

TEST(ParseAuthInfo, Table)
{
    struct Case {
        const char* name;
        std::string output;
        bool ok;
        // Holds the e-mail when `ok` is true and the error text otherwise.
        std::string want;
    };
    // Lines are tried in order until one gives an error or a success with an e-mail. A blank
    // `email` falls through to `accountName`, trimmed but with its case kept, and the string "yes"
    // counts as success.
    const Case cases[] = {
        {"the client's sign-in line",
         R"({"level":"info","name":"John Appleseed","email":"john@example.com","success":true,"time":"2026-07-10T23:08:22+02:00"})",
         true, "john@example.com"},
        {"noise, then a blank email with an account name", "starting\r\n{\"success\":true,\"email\":\"  \",\"accountName\":\" A@B.C \"}",
         true, "A@B.C"},
        {"success without an e-mail goes on", "{\"success\":true}\n{\"success\":\"yes\",\"account\":\"x@y\"}", true, "x@y"},
        {"the client's error without colour codes",
         "{\"level\":\"error\",\"error\":\"\\u001b[31mfailed to get account: failed to get item: The specified item "
         "could not be found in the keyring\\u001b[0m\",\"success\":false,\"time\":\"t\"}",
         false,
         "failed to get account: failed to get item: The specified item could not be found in the keyring"},
        {"success false without an error", R"({"success":false})", false, "Не удалось проверить сессию Apple ID"},
        {"broken JSON is skipped", "{\"success\":true,\n{\"success\":true,\"email\":\"a@b\"}", true, "a@b"},
        {"the first answer decides", "{\"error\":\"first\"}\n{\"success\":true,\"email\":\"a@b\"}", false, "first"},
        {"nothing", "", false, "Не удалось проверить сессию Apple ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_auth_info(c.output);
        // Has to stop the test on a mismatch, since the next line dereferences the result when
        // `c.ok` is true.
        ASSERT_EQ(got.ok(), c.ok);
        EXPECT_EQ(c.ok ? *got : got.error_text(), c.want);
    }
}

TEST(ParseVersionList, Table)
{
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::string output;
        // `nullopt` means that no line succeeded; an empty list means that one did but gave no
        // ids.
        List want;
    };
    // In the mixed row 1 and -4 become text and " 3 " is trimmed, while 2.5, the empty string,
    // null and 18446744073709551615, too big for a signed 64-bit integer, are dropped. The nested
    // row would not answer "2" if its first line were read.
    const Case cases[] = {
        {"the client's line",
         R"({"level":"info","externalVersionIdentifiers":["812345678","823456789"],"bundleID":"com.x","success":true,"time":"t"})",
         List({"812345678", "823456789"})},
        {"an empty list ends the search", "{\"success\":true,\"externalVersionIdentifiers\":[]}\n"
                                          "{\"success\":true,\"externalVersionIdentifiers\":[\"1\"]}",
         List(std::vector<std::string>{})},
        {"mixed elements", R"({"success":1,"externalVersionIdentifiers":[1,2.5," 3 ","",null,-4,18446744073709551615]})",
         List({"1", "3", "-4"})},
        {"the snake-case member", R"({"success":true,"external_version_identifiers":["9"]})", List({"9"})},
        {"a member that is not a list", R"({"success":true,"externalVersionIdentifiers":"9"})",
         List(std::vector<std::string>{})},
        {"success without ids, then nothing", "{\"success\":true}\nplain", List(std::vector<std::string>{})},
        {"failed lines only", R"({"success":false,"externalVersionIdentifiers":["1"]})", std::nullopt},
        {"no JSON", "error", std::nullopt},
        {"a line nested too deep is not read",
         R"({"success":true,"externalVersionIdentifiers":["1",)" + std::string(100000, '[') +
             std::string(100000, ']') + "]}\n" + R"({"success":true,"externalVersionIdentifiers":["2"]})",
         List({"2"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_version_list(c.output), c.want);
    }
}

TEST(VersionIdMatches, Table)
{
    const std::vector<std::string> ids = {"100", "200"};
    struct Case {
        const char* name;
        json entry;
        std::vector<std::string> list;
        bool want;
    };
    // With ids listed, only a usable id missing from them gives false; an entry whose id is blank,
    // a number or absent still matches. The empty list refuses even the id 100. When both
    // spellings are present, the snake-case 300 decides and the listed 100 does not help.
    const Case cases[] = {
        {"empty list", json{{"external_version_id", "100"}}, {}, false},
        {"listed id, trimmed", json{{"external_version_id", " 200 "}}, ids, true},
        {"unlisted id", json{{"external_version_id", "300"}}, ids, false},
        {"camel-case member", json{{"externalVersionId", "100"}}, ids, true},
        {"the snake-case member wins", json{{"external_version_id", "300"}, {"externalVersionId", "100"}}, ids, false},
        {"a number is no id", json{{"external_version_id", 42}}, ids, true},
        {"blank id", json{{"external_version_id", "  "}}, ids, true},
        {"no id", json::object(), ids, true},
        {"no entry", json(), ids, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(version_id_matches(c.entry, c.list), c.want);
    }
}

}  // namespace
}  // namespace dravin
