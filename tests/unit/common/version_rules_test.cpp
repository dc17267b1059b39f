/*
 * Tests the rules that rank, compare and tell apart the version entries of an app, each entry
 * being a loosely typed JSON value. json_flag and compare_versions are the base: they decide what
 * counts as set and which version is higher. sort_version_entries ranks entries by such flags,
 * version_identity_key gives each a key, and the choice of primary, store, archived and compatible
 * versions is tested on top of that. Members of the wrong type must lead to a default or an empty
 * text, not to an exception. Entry lists are named locals, as sorting returns pointers.
 */
#include "common/version_rules.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using nlohmann::json;

TEST(JsonFlag, Table)
{
    struct Case {
        const char* name;
        std::optional<json> value;
        bool default_flag;
        bool want;
    };
    // Where the value decides, the default is set to the opposite of the wanted result, so falling
    // back to it would fail the row. Text is true for five words in any letter case and false
    // otherwise. Integers are true when non-zero and within signed 64 bits; floats are false, even
    // 1.0. Null, arrays, objects and a missing value give the default.
    const Case cases[] = {
        {"text TRUE", json("TRUE"), false, true},
        {"text Yes", json("Yes"), false, true},
        {"text AVAILABLE", json("AVAILABLE"), false, true},
        {"text active", json("active"), false, true},
        {"text 1", json("1"), false, true},
        {"leading space is not trimmed", json(" true"), true, false},
        {"text on", json("on"), true, false},
        {"text 2", json("2"), true, false},
        {"text 0", json("0"), true, false},
        {"empty text", json(""), true, false},
        {"number 1", json(1), false, true},
        {"number 2", json(2), false, true},
        {"number -1", json(-1), false, true},
        {"number 0", json(0), true, false},
        {"fraction 1.0", json(1.0), true, false},
        {"above signed 64-bit", json(std::uint64_t{9223372036854775808ull}), true, false},
        {"largest signed 64-bit", json(std::uint64_t{9223372036854775807ull}), false, true},
        {"boolean true", json(true), false, true},
        {"boolean false", json(false), true, false},
        {"null gives default true", json(nullptr), true, true},
        {"null gives default false", json(nullptr), false, false},
        {"empty array gives default", json::array(), true, true},
        {"empty object gives default", json::object(), true, true},
        {"missing gives default", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for a missing member, which is why the table holds an optional.
        EXPECT_EQ(json_flag(c.value ? &*c.value : nullptr, c.default_flag), c.want);
    }
}

TEST(JsonFlag, ParsedNumbersKeepTheirKind)
{
    // "1.0" and "1e0" are read as floating point and so are false.
    EXPECT_FALSE(json_flag(json::parse(R"({"a":1.0})"), "a", true));
    EXPECT_FALSE(json_flag(json::parse(R"({"a":1e0})"), "a", true));
    EXPECT_TRUE(json_flag(json::parse(R"({"a":-3})"), "a", false));
    // Twenty nines exceed 64 bits, so the parser yields a float and the flag is false. The array
    // below has no members to look up and gives the default.
    EXPECT_FALSE(json_flag(json::parse(R"({"a":99999999999999999999})"), "a", true));
    EXPECT_TRUE(json_flag(json::parse("[]"), "a", true));
}

TEST(CompareVersions, Table)
{
    using std::strong_ordering;
    struct Case {
        const char* name;
        std::string_view a, b;
        strong_ordering want;
    };
    const std::string nines(25, '9');
    // The table holds string views, so this text needs a name and has to outlive the loop; a
    // temporary would leave the view dangling.
    const std::string huge_then_one = nines + ".1";
    // Runs of digits are compared as numbers, the shorter list is padded with zeros, and anything
    // else just separates. "17.2 (21C62)" gives 17, 2, 21, 62 against 17, 2, 0, 0 and is greater.
    // "1.0b2" gives 1, 0, 2, the same as "1.0.2". A run too large for 64 bits counts as 0, so 25
    // nines followed by ".1" equal "0.1". Only ASCII digits form runs: the Arabic-Indic three
    // splits 1 from 2.
    const Case cases[] = {
        {"longer number is greater", "1.10", "1.9", strong_ordering::greater},
        {"shorter list padded with zeros", "17.2", "17.2.1", strong_ordering::less},
        {"build in parentheses", "17.2 (21C62)", "17.2", strong_ordering::greater},
        {"letters separate runs", "1.0b2", "1.0.2", strong_ordering::equal},
        {"padding equal", "1.2", "1.2.0", strong_ordering::equal},
        {"prefix text", "rel-1.2", "1.2", strong_ordering::equal},
        {"empty runs skipped", "1..2", "1.2", strong_ordering::equal},
        {"suffix ignored", "2.0-beta", "2.0", strong_ordering::equal},
        {"dash separates", "1.2-3", "1.2.3", strong_ordering::equal},
        {"too large run counts as zero", huge_then_one, "0.1", strong_ordering::equal},
        {"arabic-indic digit separates", "1\xD9\xA3" "2", "1.2", strong_ordering::equal},
        {"two empty texts", "", "", strong_ordering::equal},
        {"empty equals zeros", "", "0.0.0", strong_ordering::equal},
        {"no digits equals zero", "beta", "0", strong_ordering::equal},
        {"leading zeros", "007", "7", strong_ordering::equal},
        {"largest u64 fits", "18446744073709551615", "18446744073709551614", strong_ordering::greater},
        {"u64 overflow is zero", "18446744073709551616", "0", strong_ordering::equal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare_versions(c.a, c.b), c.want);
    }
}

std::vector<std::string> versions_of(const EntryRefs& refs)
{
    std::vector<std::string> out;
    // value() throws on anything but an object, so such entries are shown as an empty id, the same
    // as an object without one.
    for (const auto* entry : refs)
        out.push_back(entry->is_object() ? entry->value("id", "") : "");
    return out;
}

TEST(SortVersionEntries, RankOrder)
{
    struct Case {
        const char* name;
        VersionEntries entries;
        std::vector<std::string> want;
    };
    // In store comes before archived, even when the archived entry is marked latest and has
    // version 9 against 1. Among store entries the latest mark goes first, and a real version goes
    // before zero or none. Entries that tie keep their input order: 1.0 stays ahead of 2.0, and
    // "zero" ahead of "none". The flags follow json_flag, so 1 and "yes" count as in store.
    const Case cases[] = {
        {"archived latest after unmarked in store",
         {json{{"id", "a"}, {"is_latest", true}, {"version", "9"}}, json{{"id", "s"}, {"in_store", true}, {"version", "1"}}},
         {"s", "a"}},
        {"versions do not order further",
         {json{{"id", "1.0"}, {"in_store", true}, {"version", "1.0"}},
          json{{"id", "2.0"}, {"in_store", true}, {"version", "2.0"}}},
         {"1.0", "2.0"}},
        {"version zero or missing after a real version",
         {json{{"id", "zero"}, {"in_store", true}, {"version", "0"}}, json{{"id", "none"}, {"in_store", true}},
          json{{"id", "one"}, {"in_store", true}, {"version", "1.0"}}},
         {"one", "zero", "none"}},
        {"latest-marked before unmarked",
         {json{{"id", "x"}, {"in_store", 1}, {"version", "1"}},
          json{{"id", "y"}, {"in_store", "yes"}, {"is_latest", "true"}, {"version", "1"}}},
         {"y", "x"}},
        {"non-objects have no keys", {json("text"), json{{"id", "s"}, {"in_store", true}}}, {"s", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions_of(sort_version_entries(c.entries)), c.want);
    }
}

TEST(LatestVersion, FieldAndFlag)
{
    json marked = {{"versions", {{{"version", " 1.0 "}}, {{"version", "2.0"}, {"is_latest", true}, {"in_store", true}}}}};
    json unmarked = {{"versions", {{{"version", " 1.0 "}, {"min_ios", 15}}, {{"version", "2.0"}}}}};
    // The marked entry is read although it stands second. Without a mark the first entry is read,
    // and its " 1.0 " comes back trimmed.
    EXPECT_EQ(latest_version_field(marked, "version"), "2.0");
    EXPECT_TRUE(latest_version_flag(marked, "in_store", false));
    EXPECT_EQ(latest_version_field(unmarked, "version"), "1.0");
    EXPECT_EQ(latest_version_field(unmarked, "min_ios"), "") << "non-text";
    EXPECT_EQ(latest_version_field(json{{"versions", {{{"version", "   "}}}}}, "version"), "");
    // With no versions at all, a field reads as empty text and a flag as the caller's default.
    EXPECT_EQ(latest_version_field(json::object(), "version"), "");
    EXPECT_TRUE(latest_version_flag(json::object(), "in_store", true));
    EXPECT_EQ(latest_version_field(json{{"versions", json::array()}}, "version"), "");
}

TEST(VersionIdentityKey, Table)
{
    struct Case {
        const char* name;
        json entry;
        std::string want;
    };
    // The first usable member names the key: store id, then bundle id, then version. Ids are
    // trimmed, and a blank or non-text id is passed over; the version is taken as it stands, so an
    // empty one still gives "version:" while an entry with nothing gives an empty key. An external
    // version id is appended after a zero byte. If the snake-case member is present it decides
    // alone: with 5 there, the camel-case "7" is not consulted.
    const Case cases[] = {
        {"store id", {{"app_store_id", " 123 "}, {"bundle_id", "b"}}, "store:123"},
        {"blank store id falls to bundle", {{"app_store_id", "  "}, {"bundle_id", "  com.example.app "}}, "bundle:com.example.app"},
        {"numeric store id is not a text", {{"app_store_id", 123}, {"version", "2.1"}}, "version:2.1"},
        {"version untrimmed", {{"version", " 2 "}}, "version: 2 "},
        {"empty version", {{"version", ""}}, "version:"},
        {"nothing", json::object(), ""},
        {"not an object", json(5), ""},
        {"external version id", {{"app_store_id", "123"}, {"external_version_id", " 880 "}},
         std::string("store:123\0external:880", 22)},
        {"camel-case id", {{"bundle_id", "b"}, {"externalVersionId", "7"}}, std::string("bundle:b\0external:7", 19)},
        {"the snake-case member decides", {{"app_store_id", "1"}, {"external_version_id", 5}, {"externalVersionId", "7"}},
         "store:1"},
        {"blank id", {{"app_store_id", "123"}, {"external_version_id", "  "}}, "store:123"},
        {"id as a number", {{"app_store_id", "123"}, {"externalVersionId", 880}}, "store:123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(version_identity_key(c.entry), c.want);
    }
}

TEST(PrimaryVersion, ArchivedOnlyAndEmpty)
{
    VersionEntries entries = {
        json{{"app_store_id", "2"}, {"version", "1"}},
        json{{"app_store_id", "1"}, {"version", "2"}, {"is_latest", true}},
        json{{"app_store_id", "1"}, {"version", "3"}},
    };
    // The entry marked latest ranks first and is the primary. Its key "store:1" is shared by the
    // third entry, which therefore counts as primary too, while "store:2" does not. An empty list
    // has no primary, so nothing can match it.
    EXPECT_FALSE(is_primary_version(entries[0], entries));
    EXPECT_TRUE(is_primary_version(entries[1], entries));
    EXPECT_TRUE(is_primary_version(entries[2], entries)) << "shares the primary's id";
    EXPECT_FALSE(is_primary_version(entries[0], {}));

    auto ordered = sort_version_entries(entries);
    // Passing true leaves out entries that share the primary's key, so one of the three remains.
    // With false they stay, and as none is in store the store list is empty.
    auto archived = archived_candidates(ordered, true, entries);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0]["app_store_id"], "2");
    EXPECT_EQ(archived_candidates(ordered, false, entries).size(), 3u);
    EXPECT_TRUE(store_candidates(ordered, false, entries).empty());
}

TEST(PrimaryVersion, OtherExternalVersionsOfTheStoreAppAreNotPrimary)
{
    VersionEntries entries = {
        json{{"app_store_id", "1"}, {"version", "5.0"}, {"in_store", true}, {"external_version_id", "50"}},
        json{{"app_store_id", "1"}, {"version", "4.2"}, {"external_version_id", "42"}},
        json{{"app_store_id", "1"}, {"version", "3.9"}, {"external_version_id", "39"}},
        json{{"app_store_id", "1"}, {"version", "5.0"}, {"external_version_id", "50"}},
    };
    // The store entry ranks first, so the primary key is store id 1 with external version 50.
    // Versions 42 and 39 have the same store id but different keys and remain. The last entry has
    // the primary's key and is dropped, and the first is in store, so two are left.
    auto archived = archived_candidates(sort_version_entries(entries), true, entries);
    ASSERT_EQ(archived.size(), 2u) << "the archived copy of the store version is primary";
    EXPECT_EQ(archived[0]["version"], "4.2");
    EXPECT_EQ(archived[1]["version"], "3.9");
}

TEST(OtherArchivedVersion, Table)
{
    json chosen = {{"app_store_id", "1"}, {"in_store", true}};
    // An entry counts here when it is not in store and its key differs from that of the chosen
    // one. The first list fails on the key, as both are "store:1", and the last of these four
    // fails on in_store.
    EXPECT_FALSE(has_other_archived_version({chosen, json{{"app_store_id", "1"}}}, chosen));
    EXPECT_TRUE(has_other_archived_version({chosen, json{{"app_store_id", "2"}}}, chosen));
    EXPECT_TRUE(has_other_archived_version({chosen, json{{"version", "1"}}}, chosen)) << "no id at all";
    EXPECT_FALSE(has_other_archived_version({chosen, json{{"app_store_id", "2"}, {"in_store", true}}}, chosen));
    // One App Store id, several downloadable versions.
    json archived = {{"app_store_id", "1"}, {"external_version_id", "880"}};
    // The external id makes the key differ from plain "store:1", so the same store id is no
    // obstacle. With the archived entry itself chosen, the keys match and nothing else archived is
    // left.
    EXPECT_TRUE(has_other_archived_version({chosen, archived}, chosen));
    EXPECT_FALSE(has_other_archived_version({chosen, archived}, archived)) << "the chosen version itself";
    EXPECT_TRUE(has_other_archived_version({archived, json{{"app_store_id", "1"}, {"external_version_id", "881"}}},
                                           archived));
    // An entry without in_store counts as archived, even an empty object.
    EXPECT_TRUE(has_archived_versions({chosen, json::object()}));
    EXPECT_FALSE(has_archived_versions({chosen}));
}

TEST(FitsDeviceIos, Table)
{
    struct Case {
        const char* name;
        json entry;
        std::optional<std::string> device;
        bool want;
    };
    // A missing, blank or non-text minimum lets the entry fit, and so does an unknown device
    // version, even against a minimum of 99. Otherwise the two compare as versions: 17.2 is padded
    // to 17.2.0 and falls below 17.2.1, while "17" is met by 17.2.
    const Case cases[] = {
        {"below the minimum", {{"min_ios", "17.2.1"}}, "17.2", false},
        {"major only", {{"min_ios", "17"}}, "17.2", true},
        {"equal fits", {{"min_ios", "17.2"}}, "17.2", true},
        {"blank minimum", {{"min_ios", "  "}}, "1.0", true},
        {"no minimum", json::object(), "1.0", true},
        {"non-text minimum", {{"min_ios", 99}}, "1.0", true},
        {"absent device", {{"min_ios", "99"}}, std::nullopt, true},
        {"blank device", {{"min_ios", "99"}}, " ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fits_device_ios(c.entry, c.device), c.want);
    }
}

TEST(FirstStoreVersion, CompatibleChoice)
{
    // The archived entry comes first in the list and has the highest version, yet must not be
    // chosen as a store version.
    VersionEntries entries = {
        json{{"id", "arch"}, {"version", "5"}},
        json{{"id", "new"}, {"in_store", true}, {"is_latest", true}, {"min_ios", "18"}},
        json{{"id", "old"}, {"in_store", true}, {"min_ios", "15"}, {"version", "1"}},
    };
    ASSERT_NE(first_store_version(entries), nullptr);
    // The latest mark puts "new" ahead of "old". For iOS 17.0 its minimum of 18 rules it out and
    // the choice moves on to "old", which needs 15. iOS 14 is below both, so the result is a null
    // pointer.
    EXPECT_EQ((*first_store_version(entries))["id"], "new");
    auto compatible = first_compatible_store_version(entries, std::string("17.0"));
    ASSERT_NE(compatible, nullptr);
    EXPECT_EQ((*compatible)["id"], "old");
    EXPECT_EQ(first_compatible_store_version(entries, std::string("14")), nullptr);
    EXPECT_EQ(first_store_version({entries[0]}), nullptr);
}

}  // namespace
}  // namespace dravin
