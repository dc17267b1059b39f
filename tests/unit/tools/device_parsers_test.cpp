/*
 * Checks the functions that turn the text of device tools into records and decisions. Text of
 * "key: value" lines becomes a property map, from which a DeviceInfo is filled; a separate reader
 * picks device ids out of a listing line by line. The remaining tests cover what happens to
 * finished records: ordering and thinning the list of connected devices, and comparing a device's
 * version with a required minimum. All inputs are literals, and no test depends on another.
 */
#include "tools/device_parsers.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// The separator is a colon with a space after it, and the first one in the line counts, so "Note:
// a: b: c" keeps "a: b: c" as its value.
TEST(ParseKeyValueLines, Table)
{
    struct Case {
        const char* name;
        std::string text;
        Properties want;
    };
    // "Empty: " must be split before its end is trimmed: trimming first would remove the space,
    // and the line would be skipped like "ProductType:iPhone15,2". An error message of the tool
    // parses as an ordinary property, so a map with entries does not prove that a device answered.
    const Case cases[] = {
        {"plain lines",
         "DeviceName: Anna's iPhone\nProductVersion: 17.2\n",
         {{"DeviceName", "Anna's iPhone"}, {"ProductVersion", "17.2"}}},
        {"split at the first colon and space", "Note: a: b: c", {{"Note", "a: b: c"}}},
        {"colon without a space is skipped",
         "ProductType:iPhone15,2\nDeviceClass: iPhone",
         {{"DeviceClass", "iPhone"}}},
        {"key and value trimmed, CR LF endings", "  ProductType :  iPhone15,2 \r\n", {{"ProductType", "iPhone15,2"}}},
        {"empty key and empty value kept", ": orphan\nEmpty: \n", {{"", "orphan"}, {"Empty", ""}}},
        {"a later line replaces the value", "DeviceName: old\nDeviceName: new", {{"DeviceName", "new"}}},
        {"no line feed at all",
         "UniqueDeviceID: 00008030-001A2B3C4D5E6F70",
         {{"UniqueDeviceID", "00008030-001A2B3C4D5E6F70"}}},
        {"error text of the tool", "ERROR: No device found!", {{"ERROR", "No device found!"}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Converts the wanted pairs to the parser's own result type, so that the whole map is
        // compared and an unexpected extra key fails the case too.
        PropertyMap want(c.want.begin(), c.want.end());
        EXPECT_EQ(parse_key_value_lines(c.text), want);
    }
}

// The limit is the range of std::uint8_t and not 100 percent: 101 and 255 pass, 256 does not.
TEST(ParseBatteryCapacity, Table)
{
    struct Case {
        const char* value;
        std::optional<std::uint8_t> want;
    };
    // An empty pair of braces means no value. Too large a number has to be refused, not wrapped:
    // 256 cut to eight bits would read as an empty battery. Leading zeros do not count towards the
    // size, so "000000255" is 255. One plus sign is accepted but no minus, not even in "-0", and
    // the whole text must be digits after that.
    const Case cases[] = {
        {"85", 85},   {"+85", 85},         {"085", 85},          {"0", 0},
        {"100", 100}, {"101", 101},        {"255", 255},         {"000000255", 255},
        {"256", {}},  {"-1", {}},          {"-0", {}},           {"85%", {}},
        {"85.0", {}}, {"", {}},            {"+", {}},            {"++85", {}},
        {"8 5", {}},  {"99999999999", {}}, {"\xd9\xa8\xd9\xa5", {}},  // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_battery_capacity(c.value), c.want);
    }
}

// Runs both steps as a caller would, from text to map to record.
TEST(ParseDeviceInfo, FillsTheRecordFromTheProperties)
{
    auto device = parse_device_info(parse_key_value_lines("ActivationState: Activated\n"
                                                          "BatteryCurrentCapacity: 085\n"
                                                          "DeviceName: Anna\n"
                                                          "ProductType: iPhone15,2\n"
                                                          "ProductVersion: 17.2.1\n"
                                                          "UniqueDeviceID: 00008030-001A2B3C4D5E6F70\n"));
    // Has to be an ASSERT: the lines below reach into the record, and a failed parse has none to
    // offer.
    ASSERT_TRUE(device.ok()) << device.error_text();
    EXPECT_EQ(device->udid, "00008030-001A2B3C4D5E6F70");
    EXPECT_EQ(device->product_type, "iPhone15,2");
    EXPECT_EQ(device->product_version, "17.2.1");
    EXPECT_EQ(device->device_name, "Anna");
    EXPECT_EQ(device->battery_current_capacity, 85);
}

// Only the presence of UniqueDeviceID is required, not a value in it, which relies on
// parse_key_value_lines keeping empty values. An unreadable battery level such as "85%" leaves
// that member absent and does not fail the record.
TEST(ParseDeviceInfo, OptionalMembersStayAbsent)
{
    auto device = parse_device_info(parse_key_value_lines("UniqueDeviceID: \nBatteryCurrentCapacity: 85%"));
    ASSERT_TRUE(device.ok()) << device.error_text();
    EXPECT_EQ(device->udid, "");  // the value as it stands, even empty
    EXPECT_FALSE(device->product_type);
    EXPECT_FALSE(device->product_version);
    EXPECT_FALSE(device->device_name);
    EXPECT_FALSE(device->battery_current_capacity);
}

// Keys are compared with case: "UniqueDeviceId" differs from the expected key in one letter and
// does not count. The message is compared word for word, so rewording it means changing this test.
TEST(ParseDeviceInfo, RefusesPropertiesWithoutUdid)
{
    auto device = parse_device_info(parse_key_value_lines("DeviceName: Anna\nUniqueDeviceId: wrong-case"));
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error_text(), "Устройство не вернуло UDID");
}

// The udid here is a label, not an identifier. With 13 characters and a space in it, it could not
// come out of DeviceIdTokens.
TEST(PlaceholderDevice, IsTheUsbConnectedIphone)
{
    DeviceInfo device = placeholder_device();
    EXPECT_EQ(device.udid, "USB connected");
    EXPECT_EQ(device.product_type, "iPhone");
    EXPECT_EQ(device.device_name, "iPhone");
    EXPECT_FALSE(device.product_version);
    EXPECT_FALSE(device.battery_current_capacity);
}

// Drains the reader into a list of its own strings.
std::vector<std::string> all_ids(std::string_view output)
{
    DeviceIdTokens tokens(output);
    std::vector<std::string> ids;
    // The first empty result ends the loop, so next() has to step over unsuitable lines by itself.
    // If it returned empty for "Paired devices:", the ids after that line would be lost.
    while (auto id = tokens.next())
        ids.push_back(*id);
    return ids;
}

// A line counts as a whole or not at all, once the blanks around it are removed: no id is cut out
// of "UDID:00008030001A2B3C4D5E6F70", although the part after the colon would be long enough.
TEST(DeviceIdTokens, Table)
{
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> want;
    };
    // Accepted are ASCII letters, digits and dashes, at least 20 of them. The letters need not be
    // hexadecimal: "ABCDEFGHIJ0123456789" passes, and one character less fails. Repeats are not
    // removed at this stage.
    const Case cases[] = {
        {"modern UDID", "00008030-001A2B3C4D5E6F70\n", {"00008030-001A2B3C4D5E6F70"}},
        {"forty hex digits", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", {"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"}},
        {"spaces around and CR at the end", "   00008030-001A2B3C4D5E6F70 \r\n", {"00008030-001A2B3C4D5E6F70"}},
        {"25 hex digits and a dash", "0123456789abcdef012345678-", {"0123456789abcdef012345678-"}},
        {"exactly 20 characters", "ABCDEFGHIJ0123456789", {"ABCDEFGHIJ0123456789"}},
        {"19 characters", "ABCDEFGHIJ012345678", {}},
        {"space inside", "00008030 001A2B3C4D5E6F70", {}},
        {"colon inside", "UDID:00008030001A2B3C4D5E6F70", {}},
        {"underscore inside", "00008030_001A2B3C4D5E6F70", {}},
        {"dot inside", "00008030.001A2B3C4D5E6F70", {}},
        {"non-ASCII letter", "00008030-001A2B3C4D5E6F7\xc3\xa9", {}},
        {"order kept, noise skipped",
         "Paired devices:\n00008030-00000000000000AA\n\nERROR: something\n00008030-00000000000000BB",
         {"00008030-00000000000000AA", "00008030-00000000000000BB"}},
        {"repeats are all yielded", "00008030-00000000000000AA\n00008030-00000000000000AA",
         {"00008030-00000000000000AA", "00008030-00000000000000AA"}},
        {"empty output", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(all_ids(c.output), c.want);
    }
}

// The tag is stored in product_type, which serves here only to tell apart two records with the
// same UDID and name.
DeviceInfo device(std::string udid, std::optional<std::string> name, std::string tag = "")
{
    DeviceInfo info;
    info.udid = std::move(udid);
    info.device_name = std::move(name);
    info.product_type = std::move(tag);
    return info;
}

// Shows an entry as "udid/tag", so "same/first" tells which of two equal records survived.
std::vector<std::string> udids_and_tags(const std::vector<DeviceInfo>& devices)
{
    std::vector<std::string> seen;
    for (const auto& d : devices)
        seen.push_back(d.udid + "/" + d.product_type.value_or(""));
    return seen;
}

// Sorting goes by name, with unnamed devices first, and then by UDID; dropping repeats comes after
// it.
TEST(OrderConnectedDevices, Table)
{
    struct Case {
        const char* name;
        std::vector<DeviceInfo> devices;
        std::vector<std::string> want;
    };
    // Names compare byte by byte: "Anna" (0x41), "Zoe" (0x5A), "anna" (0x61), then Cyrillic, whose
    // UTF-8 bytes start at 0xD0. Records equal in both name and UDID keep their input order, which
    // is why "first" survives. In the case with Zoe, Mia and Anna, the two "same" records end up
    // on either side of "mid" and both remain.
    const Case cases[] = {
        {"unnamed first, then bytes: upper case before lower case",
         {device("u1", "Zoe"), device("u2", "anna"), device("u3", "Anna"), device("u4", std::nullopt)},
         {"u4/", "u3/", "u1/", "u2/"}},
        {"a prefix comes first", {device("u1", "Anna 2"), device("u2", "Anna")}, {"u2/", "u1/"}},
        {"equal names ordered by UDID", {device("b", "Anna"), device("a", "Anna"), device("c", std::nullopt)},
         {"c/", "a/", "b/"}},
        {"UTF-8 bytes: Cyrillic after Latin", {device("u1", "Анна"), device("u2", "Zoe")}, {"u2/", "u1/"}},
        {"two lines of the same iPhone give one entry, the first",
         {device("same", "Anna", "first"), device("other", "Bob"), device("same", "Anna", "second")},
         {"same/first", "other/"}},
        {"repeats are dropped only when adjacent after the sort",
         {device("same", "Zoe", "first"), device("mid", "Mia"), device("same", "Anna", "second")},
         {"same/second", "mid/", "same/first"}},
        {"empty list", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(udids_and_tags(order_connected_devices(c.devices)), c.want);
    }
}

TEST(VersionCompatibility, Table)
{
    using enum DeviceCompatibility;
    // Both versions have the same type, so swapping them in a call would compile; the device comes
    // first, the minimum second.
    struct Case {
        const char* name;
        std::optional<std::string> device;
        std::optional<std::string> minimum;
        DeviceCompatibility want;
    };
    // Versions are compared number by number, with missing places taken as zero: "17" becomes 17.0
    // and equals "17.0". As text "9.3" would sort after "10.0", but 9 is less than 10, so the
    // device is too old. When either side is absent or holds no digits the answer is Unknown,
    // never Incompatible.
    const Case cases[] = {
        {"shorter list padded with zeros", "17.0", "17", Compatible},
        {"newer device", "17.2.1", "16.4", Compatible},
        {"equal", "16.4", "16.4", Compatible},
        {"older device", "16.7", "17.0", Incompatible},
        {"numbers, not text", "9.3", "10.0", Incompatible},
        {"surrounding spaces ignored by the digit runs", " 17.0 ", "17", Compatible},
        {"blank minimum", "17.0", "  ", Unknown},
        {"empty device version", "", "15.0", Unknown},
        {"no minimum", "17.0", std::nullopt, Unknown},
        {"no device version", std::nullopt, "15.0", Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(version_compatibility(c.device, c.minimum), c.want);
    }
}

}  // namespace
}  // namespace dravin
