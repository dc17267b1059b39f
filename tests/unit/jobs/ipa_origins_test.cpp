/*
 * Checks how the origin of downloaded IPA files is kept: a map from file path to the version id
 * that was picked, where an empty optional stands for the current version. The first test feeds
 * raw text to the reader, the second sends a map through the writer and back and asks whether
 * given paths count as current. The last one goes through the stored records of a test world, so
 * it needs real files on disk and calls in a set order: record, load, delete a file, record again,
 * then spoil the stored text.
 */
#include "jobs/ipa_origins.h"

#include "jobs_world.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// Compares whole maps, so a case fails on a record too many as well as on one missing. Text that
// cannot be used as a whole gives an empty map instead of an error, while one bad entry costs just
// that entry: of the six in the mixed case only "/d/ok.ipa" is left.
TEST(ReadIpaOrigins, Table)
{
    struct Case {
        const char* name;
        std::string text;
        IpaOrigins want;
    };
    // A missing, null or blank id means the current version, but an id of the wrong type does not:
    // the record of "/d/n.ipa" with the number 42 is dropped whole. A name given twice makes its
    // object ambiguous, so the record with two paths is dropped, and a doubled "ipa_origins"
    // empties the result.
    const Case cases[] = {
        {"picked and current",
         R"({"ipa_origins":[{"path":"/d/a_4.2.ipa","external_version_id":"4200"},
                            {"path":"/d/a_5.0.ipa","external_version_id":null}]})",
         {{"/d/a_4.2.ipa", "4200"}, {"/d/a_5.0.ipa", std::nullopt}}},
        {"an id left out is the current version", R"({"ipa_origins":[{"path":"/d/a.ipa"}]})",
         {{"/d/a.ipa", std::nullopt}}},
        {"a blank id is the current version", R"({"ipa_origins":[{"path":"/d/a.ipa","external_version_id":" "}]})",
         {{"/d/a.ipa", std::nullopt}}},
        {"entries that are not records are passed over",
         R"({"ipa_origins":[7,{"path":3},{"external_version_id":"1"},{"path":"/d/n.ipa","external_version_id":42},
                            {"path":"/d/t.ipa","path":"/d/u.ipa","external_version_id":"1"},
                            {"path":"/d/ok.ipa","external_version_id":"9"}]})",
         {{"/d/ok.ipa", "9"}}},
        {"a later record of a path stands",
         R"({"ipa_origins":[{"path":"/d/a.ipa","external_version_id":"1"},{"path":"/d/a.ipa","external_version_id":null}]})",
         {{"/d/a.ipa", std::nullopt}}},
        {"cut", R"({"ipa_origins":[{"path":"/d/a.ipa","external_version_id":"1"})", {}},
        {"not JSON", "ipa_origins", {}},
        {"empty", "", {}},
        {"no list", R"({"origins":[]})", {}},
        {"the list twice", R"({"ipa_origins":[],"ipa_origins":[{"path":"/d/a.ipa","external_version_id":"1"}]})", {}},
        {"the list no array", R"({"ipa_origins":{"path":"/d/a.ipa"}})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_ipa_origins(c.text), c.want);
    }
}

TEST(IpaOrigins, WrittenRecordsReadBackAndTellTheCurrentVersion)
{
    const IpaOrigins origins = {{"/d/a_4.2.ipa", "4200"}, {"/d/a_5.0.ipa", std::nullopt}};
    EXPECT_EQ(read_ipa_origins(write_ipa_origins(origins)), origins);
    EXPECT_FALSE(downloaded_as_current(origins, "/d/a_4.2.ipa"));
    // The same file spelt with a dot segment has to find its record; a plain string comparison
    // would miss it and answer that the file is current.
    EXPECT_FALSE(downloaded_as_current(origins, "/d/./a_4.2.ipa"));
    EXPECT_TRUE(downloaded_as_current(origins, "/d/a_5.0.ipa"));
    EXPECT_TRUE(downloaded_as_current(origins, "/d/earlier.ipa")) << "no record: an earlier release's download";
}

TEST(IpaOrigins, RecordsOutliveTheirWriterAndForgetFilesThatAreGone)
{
    testing::JobsWorld world;
    // Both files are really created before they are recorded, because recording also drops the
    // entries whose file no longer exists.
    fs::create_directories(world.downloads());
    auto picked = world.downloads() / "777_4.2.ipa";
    auto current = world.downloads() / "777_5.0.ipa";
    std::ofstream(picked) << "ipa";
    std::ofstream(current) << "ipa";
    ASSERT_TRUE(record_ipa_origin(world.services, picked, "4200").ok());
    ASSERT_TRUE(record_ipa_origin(world.services, current, std::nullopt).ok());
    IpaOrigins loaded = load_ipa_origins(world.services);
    EXPECT_FALSE(downloaded_as_current(loaded, picked));
    EXPECT_TRUE(downloaded_as_current(loaded, current));

    // A picked version downloaded again as the current one is current from then on.
    fs::remove(current);
    // This one call has two effects, which the whole-map comparison below checks together: the id
    // "4200" of the picked file gives way to an empty one, and the entry of the file just removed
    // disappears.
    ASSERT_TRUE(record_ipa_origin(world.services, picked, std::nullopt).ok());
    EXPECT_EQ(load_ipa_origins(world.services), (IpaOrigins{{picked.string(), std::nullopt}}));

    // Unreadable records are all unknown, hence current; nothing else is touched for them.
    std::ofstream(world.environment.data / ipa_origins_file_name, std::ios::trunc) << "{";
    EXPECT_TRUE(load_ipa_origins(world.services).empty());
    EXPECT_TRUE(fs::exists(picked));
}

}  // namespace
}  // namespace dravin
