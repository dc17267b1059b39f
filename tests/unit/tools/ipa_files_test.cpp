/*
 * Checks how IPA files are found, matched to an app and chosen for reuse in a download folder. The
 * fixture tests write small real archives and plain filler files into a scratch folder, set their
 * ages, then call the lookup functions on that folder and compare the path or size that comes
 * back. The names on disk often disagree with the bundle id or version stored inside the archive,
 * which shows where the contents decide and where the name does. Table tests cover the pure string
 * helpers for name matching, version comparison and the download prefix.
 */
#include "tools/ipa_files.h"

#include "fakes/fake_tools.h"
#include "fakes/ipa_builder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by the next.
class IpaFiles : public ::testing::Test {
protected:
    // An IPA of `bundle_id`, written `age` seconds ago.
    fs::path ipa(const std::string& name, const std::string& bundle_id, int age = 0,
                 std::optional<std::string> comment = std::nullopt, bool licensed = true)
    {
        auto path = folder() / name;
        auto contents = testing::app_ipa("App", {{"CFBundleIdentifier", bundle_id}}, testing::PlistFormat::Xml, licensed);
        contents.comment = std::move(comment);
        EXPECT_TRUE(testing::write_zip(path, contents));
        // The time is set after the archive is written, because writing would set it to now again.
        // Explicit ages give a fixed newest-first order without waiting between writes.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        return path;
    }

    // Writes `size` filler bytes that form no archive, for tests where only the name and the
    // length count.
    fs::path file(const std::string& name, std::size_t size)
    {
        auto path = folder() / name;
        // The temporary stream is closed at the end of this statement, so the full size is on disk
        // before the path is returned.
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }

    fs::path folder() const { return scratch.path(); }

    testing::ScratchFolder scratch;
};

TEST_F(IpaFiles, IpaListTakesTheExtensionInAnyCase)
{
    ipa("a.IPA", "com.a");
    file("b.ipa.tmp", 3);
    // A name that is only a leading dot and letters has no extension for std::filesystem, so this
    // one is not listed, whereas the folder dir.ipa below is.
    file(".ipa", 3);
    fs::create_directory(folder() / "dir.ipa");
    auto listed = list_ipa_files(folder());
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> names;
    for (const auto& path : *listed)
        names.push_back(path.filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.IPA", "dir.ipa"}));
    EXPECT_FALSE(list_ipa_files(folder() / "missing").ok());
}

TEST(IpaNameMatches, Table)
{
    struct Case {
        const char* name;
        std::string file, bundle;
        std::optional<std::string> store_id;
        bool want;
    };
    // The first row matches because "com.x.app" occurs in "COM.X.App_1.ipa" once case is ignored.
    // The empty row guards against a plain substring search, which finds an empty string in every
    // name.
    const Case cases[] = {
        {"bundle id, case ignored", "COM.X.App_1.ipa", "com.x.app", std::nullopt, true},
        {"store id", "app_12345.ipa", "com.y", "12345", true},
        {"empty bundle id and store id", "anything.ipa", "", "", false},
        {"neither", "other.ipa", "com.x", "999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ipa_name_matches(c.file, c.bundle, c.store_id), c.want);
    }
}

TEST_F(IpaFiles, LocatePrefersTheNewestFileOfTheBundle)
{
    ipa("com.x_old.ipa", "com.x", 100);
    auto newer = ipa("com.x_new.ipa", "com.x", 10);
    // This is the newest file of the three, at 1 second, but it holds another bundle id, so the
    // 10-second file has to win.
    ipa("other.ipa", "com.other", 1);
    auto found = locate_ipa_for_bundle(folder(), "com.x", std::nullopt);
    ASSERT_TRUE(found.ok()) << found.error_text();
    EXPECT_EQ(*found, newer);
}

TEST_F(IpaFiles, NamePassSkipsAnotherAppNamedLikeTheId)
{
    auto right = ipa("download.ipa", "com.x", 50);
    // The name carries the id 777 and the file is newer, yet the bundle id inside is com.other.
    // The lookup must go on to download.ipa, whose name matches neither id.
    ipa("777_other.ipa", "com.other", 1);
    auto found = locate_ipa_for_bundle(folder(), "com.x", std::string("777"));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, right);
}

TEST_F(IpaFiles, BundleIdIsComparedExactly)
{
    // The file name fits, but the id inside differs in case. Name matching ignores case while the
    // check of the contents does not, so nothing is found.
    ipa("com.x.ipa", "COM.X");
    file("com.x.ipa.tmp", 10);
    auto found = locate_ipa_for_bundle(folder(), "com.x", std::string("1"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error_text(), "ipatool не создал IPA для com.x");

    auto missing = locate_ipa_for_bundle(folder() / "none", "com.x", std::nullopt);
    ASSERT_FALSE(missing.ok());
    // Error 2 is ENOENT, so a missing folder is reported differently from a folder that holds no
    // matching IPA.
    EXPECT_NE(missing.error_text().find("(os error 2)"), std::string::npos) << missing.error_text();
}

TEST_F(IpaFiles, DownloadedSizeCountsPartialAndCompleteFiles)
{
    auto other = scratch.path() / "second";
    fs::create_directory(other);
    file("com.x.ipa.tmp", 5000);
    file("com.x.part", 0);
    // Larger than every other file here, so it would show up as the result if names were not
    // checked.
    file("unrelated.tmp", 9000);
    auto by_content = ipa("renamed.ipa", "com.x");
    std::ofstream(other / "com.x.ipa.download") << std::string(7000, 'y');

    EXPECT_EQ(find_downloaded_ipa({folder()}, "com.x", std::nullopt), 5000u);
    // The result is the largest single match, not a sum: 5000 in one folder and 7000 in the other
    // give 7000. The missing folder is passed over.
    EXPECT_EQ(find_downloaded_ipa({folder(), other, folder() / "missing"}, "com.x", std::nullopt), 7000u);
    EXPECT_EQ(find_downloaded_ipa({folder()}, "com.none", std::nullopt), std::nullopt);

    fs::remove(folder() / "com.x.ipa.tmp");
    EXPECT_EQ(find_downloaded_ipa({folder()}, "com.x", std::nullopt), fs::file_size(by_content))
        << "a complete IPA counts by the bundle id inside";

    // Another version lying there before a download is no part of what is being written.
    EXPECT_EQ(downloaded_ipas({folder(), other}, "com.x", std::nullopt), std::vector<fs::path>{by_content});
    // With the complete IPA excluded only the empty com.x.part is left, and a size of zero is
    // reported as no value rather than as 0.
    EXPECT_EQ(find_downloaded_ipa({folder()}, "com.x", std::nullopt, {by_content}), std::nullopt);
    file("com.x_1_3.9.ipa.tmp", 4000);
    EXPECT_EQ(find_downloaded_ipa({folder()}, "com.x", std::nullopt, {by_content}), 4000u);
}

TEST_F(IpaFiles, EntriesThatCannotBeReadAreSkippedAndTheListingGoesOn)
{
    // Unreadable entries among good ones: a link to nothing and a folder, each named like the
    // app, before and after the real files in whatever order the folder lists them.
    fs::create_symlink(folder() / "nowhere.ipa", folder() / "com.x-broken.ipa");
    fs::create_symlink(folder() / "nowhere", folder() / "com.x.ipa.part");
    fs::create_directory(folder() / "com.x-dir.ipa");
    // At 100 seconds old this file is older than the folder com.x-dir.ipa, so picking by time
    // alone would return the folder.
    auto good = ipa("com.x-1.ipa", "com.x", 100);
    file("com.x.ipa.tmp", 300);

    auto listed = list_ipa_files(folder());
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), 3u) << "the link, the folder and the IPA, each read or not";
    auto located = locate_ipa_for_bundle(folder(), "com.x", "com.x");
    ASSERT_TRUE(located.ok()) << located.error_text();
    EXPECT_EQ(*located, good);
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::nullopt), good);
    EXPECT_EQ(find_downloaded_ipa({folder()}, "com.x", std::nullopt),
              std::max<std::uintmax_t>(300, fs::file_size(good)));
}

TEST_F(IpaFiles, ReusableOnlyWhenTheArchiveEndsCleanly)
{
    auto plain = ipa("com.x.ipa", "com.x");
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::nullopt), plain);

    fs::remove(plain);
    // Name, bundle id, age and licence are the same as in the archive just removed, so the archive
    // comment is the only thing that can change the result.
    ipa("com.x.ipa", "com.x", 0, "a comment");
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::nullopt), std::nullopt) << "a comment moves the end record";

    // A missing folder gives no value here, while locate_ipa_for_bundle returns an error for it.
    EXPECT_EQ(find_reusable_ipa(folder() / "missing", "com.x", std::nullopt), std::nullopt);
}

TEST_F(IpaFiles, ReusableOnlyWithItsLicence)
{
    // The client writes the .ipa first and adds the licence last: a file it had not finished.
    ipa("com.x_1_2.0.ipa", "com.x", 0, std::nullopt, false);
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::nullopt), std::nullopt);
    auto licensed = ipa("com.x_1_1.0.ipa", "com.x", 60);
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::nullopt), std::nullopt) << "the newest one decides";
    fs::remove(folder() / "com.x_1_2.0.ipa");
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::nullopt), licensed);
}

// The App Store client names files by the version Apple's metadata gives, so only the
// Info.plist inside says which version a cached file holds.
TEST_F(IpaFiles, ReusableForAVersionOnlyWhenItHoldsThatVersion)
{
    // Works like ipa() but also stores a version in the Info.plist, so the version in the name and
    // the one inside can be set apart.
    auto versioned = [&](const std::string& name, const std::string& bundle_id, const std::string& version, int age,
                         bool licensed = true) {
        auto path = folder() / name;
        EXPECT_TRUE(testing::write_zip(
            path, testing::app_ipa("App", {{"CFBundleIdentifier", bundle_id}, {"CFBundleShortVersionString", version}},
                                   testing::PlistFormat::Xml, licensed)));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        return path;
    };
    auto latest = versioned("com.x_1_5.0.ipa", "com.x", "5.0", 0);
    auto older = versioned("com.x_1_4.2.ipa", "com.x", "4.2", 60);
    versioned("com.x_1_3.9.ipa", "com.x", "3.9", 120, false);
    // Named as a 3.8 but holding 5.0, as a stale name would.
    auto misnamed = versioned("com.x_1_3.8.ipa", "com.x", "5.0", 180);
    // The only archive that really holds 3.8, but for another app, so a search for com.x must not
    // return it.
    versioned("com.y_1_3.8.ipa", "com.y", "3.8", 0);

    struct Case {
        const char* name;
        std::optional<std::string> wanted;
        std::optional<fs::path> want;
    };
    // No version means any will do, so the newest file wins. A blank version is still a request
    // and matches nothing. For "3.8" the com.x file of that name holds 5.0, so it does not count.
    const Case cases[] = {
        {"any version: the newest", std::nullopt, latest},
        {"an older version", "4.2", older},
        {"the same version written longer", "4.2.0", older},
        {"white space around", " 4.2 ", older},
        {"the newest of a version", "5.0", latest},
        {"only an unfinished file of it", "3.9", std::nullopt},
        {"a version no file holds, whatever the names say", "3.8", std::nullopt},
        {"a blank version", "  ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::string("1"), c.wanted), c.want);
    }
    // With the newest 5.0 gone, the file named 3.8 is the remaining com.x archive holding 5.0, and
    // it is picked in spite of its name.
    fs::remove(latest);
    EXPECT_EQ(find_reusable_ipa(folder(), "com.x", std::string("1"), std::string("5.0")), misnamed);
}

TEST(SameVersion, Table)
{
    struct Case {
        const char* name;
        std::string_view a, b;
        bool want;
    };
    // "4.21" must not pass as "4.2" with something appended. Texts without digits have no numbers
    // to tell them apart, so "beta" and "alpha" must still differ, and two blanks are not a match
    // even though both trim to nothing.
    const Case cases[] = {
        {"equal", "4.2", "4.2", true},
        {"trailing zero", "4.2", "4.2.0", true},
        {"white space", " 4.2", "4.2 ", true},
        {"different", "4.2", "4.21", false},
        {"texts without digits", "beta", "alpha", false},
        {"equal texts without digits", "beta", "beta", true},
        {"blank", "", " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_version(c.a, c.b), c.want);
    }
}

TEST(ClientDownloadPrefix, Table)
{
    struct Case {
        const char* name;
        std::optional<std::string> app_store_id;
        std::string want;
    };
    // Only an id made of digits is used as the prefix; otherwise the bundle id takes its place.
    const Case cases[] = {
        {"asked by id", "12345", "12345_"},
        {"no id", std::nullopt, "com.x_"},
        {"an id that is no number", "id12345", "com.x_"},
        {"an empty id", "", "com.x_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client_download_prefix("com.x", c.app_store_id), c.want);
    }
}

TEST_F(IpaFiles, UnfinishedDownloadsOfTheAppAreRemoved)
{
    file("12345_1.0.ipa.tmp", 10);
    ipa("12345_1.0.ipa", "com.x", 0, std::nullopt, false);
    ipa("12345_0.9.ipa", "com.x");
    // The underscore in the prefix matters here: "123456_1.0.ipa.tmp" starts with "12345" but not
    // with "12345_", so the other app keeps its files.
    file("123456_1.0.ipa.tmp", 10);
    ipa("123456_1.0.ipa", "com.y", 0, std::nullopt, false);
    file("notes.txt", 3);
    // A folder stays even when its name has both the prefix and the .tmp ending.
    fs::create_directory(folder() / "12345_dir.ipa.tmp");
    remove_unfinished_downloads(folder(), "12345_");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Of the files with the prefix, the .tmp and the archive without a licence are gone, while the
    // licensed 0.9 stays. "123456_" sorts before "12345_" because '6' comes before '_' in ASCII.
    EXPECT_EQ(left, (std::vector<std::string>{"123456_1.0.ipa", "123456_1.0.ipa.tmp", "12345_0.9.ipa",
                                              "12345_dir.ipa.tmp", "notes.txt"}));
    remove_unfinished_downloads(folder() / "missing", "12345_");
}

}  // namespace
}  // namespace dravin
