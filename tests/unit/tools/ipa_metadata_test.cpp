/*
 * Checks what is read from the Info.plist inside an IPA: bundle id, name, version and minimum iOS
 * version. Each test builds an archive in a scratch folder, passes its path to read_ipa_metadata
 * and compares the optional fields. Input that cannot be read is expected to give empty fields,
 * not an exception or the data of some other entry. Two tests patch the bytes of a finished
 * archive by ZIP header offsets, to reach failures the archive builder is not asked to produce.
 */
#include "tools/ipa_metadata.h"

#include "fakes/fake_tools.h"
#include "fakes/ipa_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

namespace dravin {
namespace {

using nlohmann::json;
using testing::PlistFormat;

// Holds both name keys and both version keys with different values, so a test can tell which one
// was preferred: the display name over "Example" and "1.2.3" over "45".
const json full_info = {
    {"CFBundleIdentifier", "com.example.app"}, {"CFBundleDisplayName", "Пример"}, {"CFBundleName", "Example"},
    {"CFBundleShortVersionString", "1.2.3"},   {"CFBundleVersion", "45"},          {"MinimumOSVersion", "15.0"},
};

class IpaMetadata : public ::testing::Test {
protected:
    // Returns the path even if writing failed; the failure is recorded with its error text and the
    // test goes on. A second call with the same name reuses the path, as the table tests do.
    std::filesystem::path write(const std::string& name, const testing::IpaContents& contents)
    {
        auto path = scratch.path() / name;
        std::string error;
        EXPECT_TRUE(testing::write_zip(path, contents, &error)) << error;
        return path;
    }

    testing::ScratchFolder scratch;
};

// An expected nullopt means the field must be absent, which is not the same as an empty string.
// The checks are non-fatal, so one run reports every field that differs.
void expect_info(const IpaInfo& info, std::optional<std::string> bundle, std::optional<std::string> name,
                 std::optional<std::string> version, std::optional<std::string> minimum)
{
    EXPECT_EQ(info.bundle_id, bundle);
    EXPECT_EQ(info.name, name);
    EXPECT_EQ(info.version, version);
    EXPECT_EQ(info.minimum_ios, minimum);
}

TEST_F(IpaMetadata, XmlAndBinaryListsReadTheSame)
{
    for (auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::Xml ? "xml" : "binary");
        auto path = write("app.ipa", testing::app_ipa("Example", full_info, format));
        expect_info(read_ipa_metadata(path), "com.example.app", "Пример", "1.2.3", "15.0");
    }
}

TEST_F(IpaMetadata, FallbackKeysAndTypes)
{
    struct Case {
        const char* name;
        json info;
        std::optional<std::string> display, version;
    };
    // A display name of the wrong type falls through to CFBundleName, and a missing short version
    // to CFBundleVersion. An empty display name is still a string, so it is kept and "N" is not
    // used.
    const Case cases[] = {
        {"display name not a string", {{"CFBundleDisplayName", 5}, {"CFBundleName", "N"}, {"CFBundleVersion", "9"}},
         "N", "9"},
        {"empty display name is kept", {{"CFBundleDisplayName", ""}, {"CFBundleName", "N"}}, "", std::nullopt},
        {"nothing usable", {{"CFBundleShortVersionString", json::array()}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = write("app.ipa", testing::app_ipa("A", c.info));
        auto info = read_ipa_metadata(path);
        EXPECT_EQ(info.name, c.display);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.bundle_id, std::nullopt);
    }
}

TEST_F(IpaMetadata, TopLevelAppWinsOverANestedOneListedFirst)
{
    testing::IpaContents contents{
        .entries = {
            {.name = "Payload/X.app/Watch/W.app/Info.plist",
             .data = testing::plist_bytes({{"CFBundleIdentifier", "com.x.watchkitapp"}}, PlistFormat::Xml)},
            {.name = "Payload/X.app/Info.plist",
             .data = testing::plist_bytes({{"CFBundleIdentifier", "com.x"}}, PlistFormat::Binary)},
        },
    };
    EXPECT_EQ(read_ipa_metadata(write("nested.ipa", contents)).bundle_id, "com.x");

    // Drops the top-level entry, which was added last, and leaves only the watch app.
    contents.entries.pop_back();
    EXPECT_EQ(read_ipa_metadata(write("watch-only.ipa", contents)).bundle_id, "com.x.watchkitapp")
        << "without a top-level app the first match counts";
}

// Sets the compression method of every copy (local and central header) of the entry's name.
void set_compression_method(const std::filesystem::path& path, const std::string& entry, std::uint16_t method)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Counts the headers changed, so the check after the loop can tell whether both were found.
    int patched = 0;
    for (auto at = bytes.find(entry); at != std::string::npos; at = bytes.find(entry, at + 1)) {
        // A local header holds the name 30 bytes in, its method at 8; a central one 46 and 10.
        for (auto [offset, method_at, signature] : {std::tuple{30, 8, '\x03'}, std::tuple{46, 10, '\x01'}}) {
            // The subtraction can wrap around when the name sits near the start of the file. The
            // range check on the next line comes first in the condition, so a wrapped value is
            // never used as an index.
            auto header = at - static_cast<std::size_t>(offset);
            if (at >= static_cast<std::size_t>(offset) && bytes.compare(header, 2, "PK") == 0 &&
                bytes[header + 2] == signature) {
                // ZIP stores numbers low byte first: method 77 is written as 0x4d, then 0x00.
                bytes[header + method_at] = static_cast<char>(method & 0xff);
                bytes[header + method_at + 1] = static_cast<char>(method >> 8);
                ++patched;
            }
        }
    }
    // One local and one central header are expected. Any other count ends this helper before the
    // file is rewritten, though the calling test carries on.
    ASSERT_EQ(patched, 2);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(IpaMetadata, ATopLevelInfoPlistThatCannotBeOpenedGivesNothing)
{
    // The nested app's list is listed first and reads well; the top-level one is preferred,
    // and when it cannot be opened the answer is empty rather than the nested app's.
    testing::IpaContents contents{
        .entries = {
            {.name = "Payload/X.app/Watch/W.app/Info.plist",
             .data = testing::plist_bytes({{"CFBundleIdentifier", "com.x.watchkitapp"}}, PlistFormat::Xml)},
            {.name = "Payload/X.app/Info.plist",
             .data = testing::plist_bytes({{"CFBundleIdentifier", "com.x"}}, PlistFormat::Xml)},
        },
    };
    auto path = write("unsupported.ipa", contents);
    // Shows that the archive reads well before the patch, so the empty result afterwards comes
    // from the changed method alone.
    ASSERT_EQ(read_ipa_metadata(path).bundle_id, "com.x");
    // The nested entry stays as it was, because its path continues with "Watch/" and does not
    // contain this name.
    set_compression_method(path, "Payload/X.app/Info.plist", 77);  // no such method
    expect_info(read_ipa_metadata(path), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST_F(IpaMetadata, EntriesThatDoNotQualify)
{
    std::string plist = testing::plist_bytes({{"CFBundleIdentifier", "com.x"}}, PlistFormat::Xml);
    struct Case {
        const char* name;
        std::vector<testing::ZipEntry> entries;
    };
    // The row with two apps shows that a broken first Info.plist ends the search: the good one in
    // B.app is not tried, and the result stays empty.
    const Case cases[] = {
        {"lower-case payload", {{.name = "payload/X.app/Info.plist", .data = plist}}},
        {"not inside an app folder", {{.name = "Payload/Info.plist", .data = plist}}},
        {"no Info.plist at all", {{.name = "Payload/X.app/X", .data = "binary"}}},
        {"unparsable Info.plist before a good one",
         {{.name = "Payload/A.app/Info.plist", .data = "<plist><dict><key>x"},
          {.name = "Payload/B.app/Info.plist", .data = plist}}},
        {"root is not a dictionary",
         {{.name = "Payload/X.app/Info.plist", .data = testing::plist_bytes(json::array({"com.x"}), PlistFormat::Xml)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_info(read_ipa_metadata(write("x.ipa", {.entries = c.entries})), std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt);
    }
}

TEST_F(IpaMetadata, FilesThatAreNoArchive)
{
    auto good = write("good.ipa", testing::app_ipa("A", full_info));
    auto size = std::filesystem::file_size(good);

    auto truncated = scratch.path() / "truncated.ipa";
    std::filesystem::copy_file(good, truncated);
    // A ZIP keeps its central directory and end record at the end of the file, so cutting off the
    // second half removes the index a reader starts from.
    std::filesystem::resize_file(truncated, size / 2);

    auto text = scratch.path() / "text.ipa";
    std::ofstream(text) << "not a zip archive";

    auto folder = scratch.path() / "folder.ipa";
    std::filesystem::create_directory(folder);

    for (const auto& path : {truncated, text, folder, scratch.path() / "missing.ipa"}) {
        SCOPED_TRACE(path.filename().string());
        expect_info(read_ipa_metadata(path), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
}

TEST_F(IpaMetadata, DamagedInfoPlistData)
{
    auto path = write("app.ipa", testing::app_ipa("A", full_info));
    // Flip bytes inside the compressed Info.plist: inflating fails or the checksum does.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first copy of the name is the entry's local header; its data follows the header.
    auto name_at = bytes.find("Payload/A.app/Info.plist");
    ASSERT_NE(name_at, std::string::npos);
    // Reads a 16-bit little-endian number. The casts to unsigned char keep bytes above 0x7f from
    // being sign-extended where char is signed.
    auto field = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    // The fixed part of a local header is 30 bytes, with the name length at 26 and the extra field
    // length at 28. The name here has 24 characters, so without an extra field the data starts 24
    // bytes after name_at.
    std::size_t header_at = name_at - 30;
    std::size_t data_at = name_at + field(header_at + 26) + field(header_at + 28);
    // Keeps the loop below, which touches offsets 2 to 11 of the data, inside the buffer.
    ASSERT_LT(data_at + 12, bytes.size());
    for (std::size_t i = data_at + 2; i < data_at + 12; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    std::ofstream(path, std::ios::binary) << bytes;
    expect_info(read_ipa_metadata(path), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace dravin
