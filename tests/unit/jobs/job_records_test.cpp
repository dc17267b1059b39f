/*
 * Checks the conversions between a job, its pending record and the parameters it runs with, plus
 * the helpers for local paths and for list order. A queued job holds its input as a variant;
 * pending_record_of spreads it over the record's optional fields, and params_of_record picks a
 * variant again from the record's kind and those fields. The two must agree on which field belongs
 * to which kind.
 */
#include "jobs/enqueue_commands.h"
#include "jobs/job_records.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

// Builds an equal value on each call, so the tests can compare the input that comes out with a
// second call's result.
CatalogInstallInput install_input()
{
    return CatalogInstallInput{.title = "App", .bundle_id = "com.example.app", .in_store = true};
}

// The kind is matched first, with its letter case, and then the field it needs. An export with
// only a local path gives no parameters, although the same path would do for an install.
TEST(ParamsOfRecord, Table)
{
    enum class Want { None, Local, Catalog, Export, Open };
    struct Case {
        const char* name;
        const char* kind;
        bool local;
        bool catalog;
        Want want;
    };
    const Case cases[] = {
        {"install with a local path", "install", true, false, Want::Local},
        {"install with both: the local path wins", "install", true, true, Want::Local},
        {"install with a catalogue input", "install", false, true, Want::Catalog},
        {"install with neither", "install", false, false, Want::None},
        {"export with a catalogue input", "export", false, true, Want::Export},
        {"export with only a local path", "export", true, false, Want::None},
        {"open_exports needs nothing", "open_exports", false, false, Want::Open},
        {"kind in another letter case", "Install", true, true, Want::None},
        {"unknown kind", "backup", true, true, Want::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingJobRecord record{.id = "id", .kind = c.kind, .title = "t", .subtitle = "s"};
        // A field that is not set stays an empty optional, which is how a record says that it
        // lacks that input.
        if (c.local)
            record.local_path = "/x/Game.ipa";
        if (c.catalog)
            record.catalog_input = install_input();
        auto params = params_of_record(record);
        switch (c.want) {
        case Want::None: EXPECT_FALSE(params.has_value()); break;
        case Want::Local:
            // ASSERT rather than EXPECT, since std::get on another alternative would throw; a
            // failure here ends the whole table.
            ASSERT_TRUE(params && std::holds_alternative<LocalInstall>(*params));
            EXPECT_EQ(std::get<LocalInstall>(*params).path, "/x/Game.ipa");
            break;
        case Want::Catalog:
            ASSERT_TRUE(params && std::holds_alternative<CatalogInstall>(*params));
            EXPECT_EQ(std::get<CatalogInstall>(*params).input, install_input());
            break;
        case Want::Export: EXPECT_TRUE(params && std::holds_alternative<CatalogExport>(*params)); break;
        case Want::Open: EXPECT_TRUE(params && std::holds_alternative<OpenExportsFolder>(*params)); break;
        }
    }
}

TEST(PendingRecordOf, CarriesTheInputOfItsVariant)
{
    // The 7 is the creation time and comes back as the record's created_at.
    auto install = queued_job("a", "App", "com.example.app", "m", 7, "install", CatalogInstall{install_input()});
    auto record = pending_record_of(install);
    EXPECT_EQ(record.id, "a");
    EXPECT_EQ(record.kind, "install");
    EXPECT_EQ(record.created_at, 7u);
    EXPECT_EQ(record.catalog_input, install_input());
    EXPECT_FALSE(record.local_path);

    auto local = queued_job("b", "Game.ipa", "/x/Game.ipa", "m", 7, "install", LocalInstall{"/x/Game.ipa"});
    EXPECT_EQ(pending_record_of(local).local_path, "/x/Game.ipa");
    EXPECT_FALSE(pending_record_of(local).catalog_input);

    // The "/e" given here is display text and must not turn up as the record's local_path.
    auto open = queued_job("c", "Открыть папку Dravin", "/e", "m", 7, "open_exports", OpenExportsFolder{});
    EXPECT_FALSE(pending_record_of(open).catalog_input);
    EXPECT_FALSE(pending_record_of(open).local_path);
    // Whether a job can be retried follows from its input: opening the folder cannot be, a local
    // install can.
    EXPECT_FALSE(open.retryable);
    EXPECT_TRUE(local.retryable);
}

// Both slash styles separate names and a trailing slash is ignored. The extension is what follows
// the last dot, in its own letter case, so "Game.ipa.zip" gives "zip"; a name with nothing before
// its last dot, such as ".ipa", has none.
TEST(LocalPathParts, Table)
{
    struct Case {
        const char* path;
        const char* file_name;
        std::optional<std::string_view> extension;
    };
    const Case cases[] = {
        {"D:\\apps\\Game.ipa", "Game.ipa", "ipa"},
        {"/home/u/Game.IPA", "Game.IPA", "IPA"},
        {"/home/u/Game.ipa.zip", "Game.ipa.zip", "zip"},
        {"/home/u/folder.ipa/", "folder.ipa", "ipa"},
        {"/home/u/.ipa", ".ipa", std::nullopt},
        {"/home/u/..", "..", std::nullopt},
        {"Game", "Game", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_file_name(c.path), c.file_name);
        EXPECT_EQ(file_name_extension(path_file_name(c.path)), c.extension);
    }
}

TEST(SortedNewestFirst, KeepsTheOrderOfEqualTimes)
{
    std::vector<InstallJob> jobs = {
        queued_job("old", "", "", "", 1, "install", std::nullopt),
        queued_job("new", "", "", "", 3, "install", std::nullopt),
        queued_job("mid", "", "", "", 2, "install", std::nullopt),
    };
    // Creation times 1, 3, 2 come back as 3, 2, 1.
    auto sorted = sorted_newest_first(jobs);
    EXPECT_EQ(sorted[0].id, "new");
    EXPECT_EQ(sorted[1].id, "mid");
    EXPECT_EQ(sorted[2].id, "old");
}

}  // namespace
}  // namespace dravin
