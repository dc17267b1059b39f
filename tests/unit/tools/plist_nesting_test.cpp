/*
 * Checks the nesting limits applied to XML and binary property lists, and then the readers that
 * depend on them: `parse_plist`, the device's app list and the IPA metadata. The tables use small
 * documents with an explicit limit. Later tests use the default limit and lists up to 200000
 * levels deep, for which a reader must come back with nothing found instead of exhausting the
 * stack. The last test compares metadata read from memory with metadata read from a file.
 */
#include "tools/plist_nesting.h"

#include "fakes/hostile_inputs.h"
#include "fakes/ipa_builder.h"
#include "fakes/scratch_folder.h"
#include "tools/device_app_list.h"
#include "tools/ipa_metadata.h"
#include "tools/plist_values.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace dravin {
namespace {

using testing::binary_plist_of_arrays;
using testing::deep_binary_plist;
using testing::deep_xml_plist;

TEST(XmlNesting, Table)
{
    struct Case {
        const char* name;
        std::string xml;
        std::size_t limit;
        bool within;
    };
    // An element counts while it is open, and `<d/>` opens nothing. A tag with quotes is treated
    // as open even if it ends in `/>`: in `<a><b x="/"/></a>` the `</a>` then meets an open `b`, a
    // mismatch that fails even under limit 5. Text cut off inside a tag or comment passes, as the
    // unfinished part adds no level.
    const Case cases[] = {
        {"at the limit", "<a><b><c></c></b></a>", 3, true},
        {"an empty element past the limit", "<a><b><c><d/></c></b></a>", 3, true},
        {"an open element past the limit", "<a><b><c><d></d></c></b></a>", 3, false},
        {"declaration, doctype and processing instruction open nothing",
         "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"x\" \"y\"><?pi data?><a></a>", 1, true},
        {"tags inside a comment do not count", "<a><!-- <b><c><d> --></a>", 1, true},
        {"tags inside CDATA do not count", "<a><![CDATA[<b><c><d>]]></a>", 1, true},
        {"with quotes in the tag an element never counts as empty", "<a><b x=\"/\"/></a>", 5, false},
        {"elements with quoted slashes still count", "<a x='/'/><b x='/'/>", 1, false},
        {"attributes and white space in tags", "<plist version=\"1.0\">\n<dict >\n</dict>\n</plist >", 2, true},
        {"a closing tag that does not match", "<a></b>", 5, false},
        {"a closing tag with nothing open", "</a>", 5, false},
        {"cut off inside a tag", "<a><b", 1, true},
        {"cut off inside a comment", "<a><!-- <b><c>", 1, true},
        {"no markup", "No device found.", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xml_nesting_within(c.xml, c.limit), c.within);
    }
}

TEST(XmlNesting, RealListsAreWithinTheDefaultLimit)
{
    nlohmann::json nested = {{"a", {{"b", {1, 2, {{"c", "d"}}}}}}};
    EXPECT_TRUE(xml_nesting_within(testing::plist_bytes(nested, testing::PlistFormat::Xml)));
    // The generated document is one level deeper than its argument, so limit - 1 lands exactly on
    // the limit and the next value is past it.
    EXPECT_TRUE(xml_nesting_within(deep_xml_plist(plist_nesting_limit - 1)));
    EXPECT_FALSE(xml_nesting_within(deep_xml_plist(plist_nesting_limit)));
}

TEST(BinaryNesting, Table)
{
    struct Case {
        const char* name;
        std::string data;
        std::size_t limit;
        bool within;
    };
    // In the shared rows array 0 holds 2 and 1, 1 holds 2, and 2 holds 3. The path 0-2-3 is 3 deep
    // but 0-1-2-3 is 4, so a check that kept the depth of its first visit to 2 would wrongly pass
    // limit 3. A cycle has no end to its depth and fails, whereas reference 7, with a single
    // object present, adds no level.
    const Case cases[] = {
        {"one empty array", binary_plist_of_arrays({{}}), 1, true},
        {"arrays at the limit", deep_binary_plist(3), 3, true},
        {"arrays past the limit", deep_binary_plist(4), 3, false},
        {"a shared array counts on each path", binary_plist_of_arrays({{2, 1}, {2}, {3}, {}}), 3, false},
        {"a shared array within the limit", binary_plist_of_arrays({{2, 1}, {2}, {3}, {}}), 4, true},
        {"an array that holds itself", binary_plist_of_arrays({{0}}), 10, false},
        {"a cycle further down", binary_plist_of_arrays({{1}, {2}, {1}}), 10, false},
        {"a reference past the objects nests nothing", binary_plist_of_arrays({{7}}), 1, true},
        {"too short for a trailer", std::string("bplist00"), 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(binary_plist_nesting_within(c.data, c.limit), c.within);
    }
}

TEST(BinaryNesting, RealListsPassAndExpansionIsBounded)
{
    nlohmann::json info = {{"CFBundleIdentifier", "com.a.b"}, {"List", {1, "x", {{"k", true}}}}};
    EXPECT_TRUE(binary_plist_nesting_within(testing::plist_bytes(info, testing::PlistFormat::Binary)));
    // Each array holds the next one twice: 40 levels are 2^40 nodes to libplist.
    EXPECT_FALSE(binary_plist_nesting_within(testing::doubling_binary_plist(40)));
    // Ten levels double to about a thousand nodes and pass. Forty are refused for their size, not
    // their depth, as a list of 100 nested arrays is still read below.
    EXPECT_TRUE(binary_plist_nesting_within(testing::doubling_binary_plist(10)));
}

// Before the checks, libplist overflowed the stack on these.
TEST(HostilePlists, DeepListsAreUnreadable)
{
    EXPECT_EQ(parse_plist(deep_xml_plist(200000)), nullptr);
    EXPECT_EQ(parse_plist(deep_binary_plist(100000)), nullptr);
    EXPECT_NE(parse_plist(deep_xml_plist(100)), nullptr);
    EXPECT_NE(parse_plist(deep_binary_plist(100)), nullptr);
}

TEST(HostilePlists, DeviceAppListWithDeepPlistIsEmpty)
{
    EXPECT_TRUE(parse_installed_apps_plist(deep_xml_plist(200000)).empty());
    // A line printed before the XML must not lead the deep list around the check.
    EXPECT_TRUE(parse_installed_apps_plist("NOTE: hello\n" + deep_xml_plist(200000)).empty());
}

TEST(HostilePlists, IpaWithDeepInfoPlistHasNoMetadata)
{
    ScratchFolder scratch;
    for (const auto& info : {deep_xml_plist(200000), deep_binary_plist(100000)}) {
        auto path = scratch.path() / "deep.ipa";
        testing::IpaContents contents{
            .entries = {{.name = "Payload/Deep.app/Info.plist", .data = info, .stored = false}},
            .comment = std::nullopt,
        };
        ASSERT_TRUE(testing::write_zip(path, contents));
        // The archive itself was written correctly, so the unreadable Info.plist shows up only as
        // unset fields.
        IpaInfo read = read_ipa_metadata(path);
        EXPECT_FALSE(read.bundle_id);
        EXPECT_FALSE(read.name);
    }
}

}  // namespace
}  // namespace dravin

namespace dravin {
namespace {

TEST(IpaMetadataFromBytes, ReadsLikeTheFile)
{
    ScratchFolder scratch;
    auto path = scratch.path() / "app.ipa";
    nlohmann::json info = {{"CFBundleIdentifier", "com.a.b"}, {"CFBundleName", "B"}, {"CFBundleVersion", "2"}};
    ASSERT_TRUE(testing::write_zip(path, testing::app_ipa("B", info)));
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    IpaInfo from_bytes = read_ipa_metadata_from_bytes(bytes);
    IpaInfo from_file = read_ipa_metadata(path);
    EXPECT_EQ(from_bytes.bundle_id, "com.a.b");
    EXPECT_EQ(from_bytes.name, from_file.name);
    EXPECT_EQ(from_bytes.version, from_file.version);
    // Bytes that are no archive, or no bytes at all, give an info without an id.
    EXPECT_FALSE(read_ipa_metadata_from_bytes("not a zip").bundle_id);
    EXPECT_FALSE(read_ipa_metadata_from_bytes("").bundle_id);
}

}  // namespace
}  // namespace dravin
