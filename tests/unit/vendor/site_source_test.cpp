// dravin-vendor's checks of the source data, one malformed copy of the sample per case, and
// the site it publishes.

#include "vendor/site_source.h"
#include "vendor/site_writer.h"

#include "common/result.h"
#include "fakes/release_signing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

namespace dravin::vendor {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The tests only read this folder or copy from it. A test that changes the data works on a copy
// under its own root_, so the sample stays the same for the tests that follow.
const fs::path sample_dir = fs::path(DRAVIN_SOURCE_DIR) / "service/sample";

// Reads the bytes unchanged, so a comparison also covers line ends and the binary part of a signed
// release. A file that cannot be opened reads as an empty text instead of throwing, and the
// expectation on its contents then fails.
std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Creates the folders above the file, so a case can write into releases/ or a new folder without
// preparing it. Existing content is replaced. The stream is a temporary that closes at the end of
// its statement, so the bytes can be read back as soon as this returns.
void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own fixture object and with it an empty root folder. Sources, built sites and
// captured output go below that folder, so tests share no files.
class SiteSourceTest : public ::testing::Test {
protected:
    // The random number keeps apart test processes that run at the same time in one temporary
    // folder.
    SiteSourceTest() : root_(fs::temp_directory_path() / ("dravin-vendor-" + std::to_string(std::random_device{}())))
    {
        fs::create_directories(root_);
    }
    // Runs after a failed ASSERT as well, since that only leaves the test body.
    ~SiteSourceTest() override { fs::remove_all(root_); }

    // A fresh copy of the sample.
    fs::path copy_sample(const std::string& name)
    {
        fs::path copy = root_ / name;
        // The target does not exist yet, so the contents of the sample land directly in it. A name
        // may be used once per test: without an overwrite option, copying onto existing files
        // throws.
        fs::copy(sample_dir, copy, fs::copy_options::recursive);
        return copy;
    }

    // Parses the file, lets the change work on the value and writes it back with an indent of two.
    // It needs valid JSON to start from; text that must be malformed goes through write_text
    // instead. Keys keep their order because ordered_json does not sort them.
    static void edit(const fs::path& file, const std::function<void(ordered_json&)>& change)
    {
        ordered_json value = ordered_json::parse(read_text(file));
        change(value);
        write_text(file, value.dump(2));
    }

    fs::path root_;
};

// Pins the published names and their order. The main list comes first, the records follow the
// order of main.json, where weather, notes and chess are apps[0] to apps[2], and the manifest
// comes last. Sorting by name would put chess first.
TEST_F(SiteSourceTest, TheSampleReadsBack)
{
    auto source = read_site_source(sample_dir);
    ASSERT_TRUE(source) << source.error_text();
    std::vector<std::string> names;
    for (const auto& file : source->files)
        names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"main.php", "info/com.example.weather.json", "info/com.example.notes.json",
                                               "info/com.example.chess.json", "info/com.example.oldmail.json",
                                               "ota.php"}));
    // An announced update does not need its release in the source: the sample's ota.json announces
    // 1.0.2, has no release beside it and still reads.
    EXPECT_TRUE(source->releases.empty());
}

// A null is accepted in each of the three kinds of file, in a field that may be absent. A value of
// another type is an error, as the cases with a numeric version or App Store id show below.
TEST_F(SiteSourceTest, NullSaysNoneAndIsKept)
{
    fs::path source = copy_sample("nulls");
    edit(source / "info/com.example.chess.json", [](auto& v) { v["data"]["versions"][1]["icon_url"] = nullptr; });
    edit(source / "main.json", [](auto& v) { v["apps"][2]["min_ios"] = nullptr; });
    edit(source / "ota.json", [](auto& v) { v["notes"] = nullptr; });
    auto read = read_site_source(source);
    EXPECT_TRUE(read) << read.error_text();
}

// Runs a table of single changes, each on its own copy of the sample, and compares the whole error
// text. The file name, the index, the quoted id and the wording are therefore all fixed here, and
// rewording an error means changing its row.
TEST_F(SiteSourceTest, MalformedSourcesAreRefusedNamingTheEntry)
{
    using Edit = std::function<void(const fs::path&)>;
    // These helpers turn a change of one JSON file into an Edit that takes the source folder. They
    // capture by value because the Edit runs later, when the helper's parameters are gone.
    auto in_main = [](std::function<void(ordered_json&)> change) -> Edit {
        return [change](const fs::path& source) { edit(source / "main.json", change); };
    };
    // The id is given without ".json", as it stands in main.json.
    auto in_info = [](std::string id, std::function<void(ordered_json&)> change) -> Edit {
        return [id, change](const fs::path& source) { edit(source / "info" / (id + ".json"), change); };
    };
    auto in_ota = [](std::function<void(ordered_json&)> change) -> Edit {
        return [change](const fs::path& source) { edit(source / "ota.json", change); };
    };
    // Writes raw text for what edit cannot produce: a repeated key, which a parsed object cannot
    // hold, and releases, which are not JSON.
    auto write = [](std::string name, std::string text) -> Edit {
        return [name, text](const fs::path& source) { write_text(source / name, text); };
    };
    // The shared ending of the four cases whose id is a text but no permitted file name. An empty
    // id is among them: it counts as present and fails here, while a missing or negative id gives
    // "has no id".
    const std::string unsafe = ": the id is not a safe file name (ASCII letters, digits, \".\", \"_\" and \"-\", at most "
                               "128, not beginning with \".\")";
    // The name only labels a failure; error is the exact text expected from read_site_source.
    struct Case {
        const char* name;
        Edit change;
        std::string error;
    };
    // A duplicate is reported at the later entry and points back to the first: giving apps[2] the
    // weather id yields "apps[2] ... repeats apps[0]". For the repeated key, column 22 counted
    // from 1 is the opening bracket of the second value; the key itself starts at column 14.
    const Case cases[] = {
        {"a duplicate id", in_main([](auto& v) { v["apps"][2]["id"] = "com.example.weather"; }),
         "main.json: apps[2] (\"com.example.weather\"): the id repeats apps[0]"},
        {"a missing title", in_main([](auto& v) { v["apps"][1].erase("title"); }),
         "main.json: apps[1] (\"com.example.notes\") has no title"},
        {"a blank title", in_main([](auto& v) { v["apps"][0]["title"] = " "; }),
         "main.json: apps[0] (\"com.example.weather\") has no title"},
        {"a title that is no text, beside a name",
         in_main([](auto& v) { v["apps"][0]["title"] = 5; v["apps"][0]["name"] = "Погода"; }),
         "main.json: apps[0] (\"com.example.weather\") has no title"},
        {"a record without a title", in_info("com.example.notes", [](auto& v) { v["data"].erase("title"); }),
         "info/com.example.notes.json has no title"},
        {"an item without an id", in_main([](auto& v) { v["apps"][1].erase("id"); }),
         "main.json: apps[1] has no id (a text or a whole number)"},
        {"a negative id", in_main([](auto& v) { v["apps"][1]["id"] = -3; }),
         "main.json: apps[1] has no id (a text or a whole number)"},
        {"an id with a slash", in_main([](auto& v) { v["apps"][1]["id"] = "../x"; }),
         "main.json: apps[1] (\"../x\")" + unsafe},
        {"an id with a semicolon", in_main([](auto& v) { v["apps"][1]["id"] = "1;2"; }),
         "main.json: apps[1] (\"1;2\")" + unsafe},
        {"an id beginning with a dot", in_main([](auto& v) { v["apps"][1]["id"] = ".notes"; }),
         "main.json: apps[1] (\".notes\")" + unsafe},
        {"an empty id", in_main([](auto& v) { v["apps"][1]["id"] = ""; }), "main.json: apps[1] (\"\")" + unsafe},
        {"an item that is no object", in_main([](auto& v) { v["apps"][1] = 5; }),
         "main.json: apps[1] is not an object"},
        {"a version that is no text", in_main([](auto& v) { v["apps"][0]["version"] = 3.2; }),
         "main.json: apps[0] (\"com.example.weather\"): \"version\" is not a text"},
        {"no list where the program looks", in_main([](auto& v) {
             // The list is copied out before v is overwritten. It then stands under "data" beside
             // a null "apps", and the error shows that it is not picked up from there.
             ordered_json apps = v["apps"];
             v = ordered_json::object({{"apps", nullptr}, {"data", apps}});
         }),
         "main.json: main.php не вернул список приложений"},
        {"a repeated key", write("main.json", "{\"apps\": [], \"apps\": []}"),
         "main.json: line 1, column 22: the key \"apps\" appears twice"},
        {"a version entry without a bundle id",
         in_info("com.example.weather", [](auto& v) { v["data"]["versions"][1].erase("bundle_id"); }),
         "info/com.example.weather.json: versions[1] (\"3.0\") has no bundle_id"},
        {"a version entry without a version",
         in_info("com.example.notes", [](auto& v) { v["data"]["versions"][0].erase("version"); }),
         "info/com.example.notes.json: versions[0] has no version"},
        {"a version entry that is no object",
         in_info("com.example.notes", [](auto& v) { v["data"]["versions"][0] = "5.0.1"; }),
         "info/com.example.notes.json: versions[0] is not an object"},
        {"an App Store id that is a number",
         in_info("com.example.notes", [](auto& v) { v["data"]["versions"][0]["app_store_id"] = 1000000002; }),
         "info/com.example.notes.json: versions[0] (\"5.0.1\"): \"app_store_id\" is not a text"},
        {"no versions", in_info("com.example.chess", [](auto& v) { v["data"]["versions"] = ordered_json::array(); }),
         "info/com.example.chess.json: В каталоге нет версий для установки"},
        {"a missing record", [](const fs::path& s) { fs::remove(s / "info/com.example.notes.json"); },
         "info/com.example.notes.json: cannot read it: " + os_error_text(ENOENT)},
        {"a record nobody lists", write("info/com.example.extra.json", "{\"data\":{}}"),
         "info/com.example.extra.json: no application of main.json has the id \"com.example.extra\""},
        {"a manifest that is no object", write("ota.json", "[]"),
         "ota.json is not an object: the program would see no update in it"},
        {"a manifest version that is a number", in_ota([](auto& v) { v["version"] = 2; }),
         "ota.json: \"version\" is not a text"},
        {"a lenient flag", in_ota([](auto& v) { v["has_update"] = "yes"; }),
         "ota.json: \"has_update\" must be true or false"},
        {"an update without its version", in_ota([](auto& v) { v.erase("version"); }),
         "ota.json announces an update without its version"},
        {"an update over plain http", in_ota([](auto& v) { v["download_url"] = "http://x.test/dravin/r"; }),
         "ota.json announces an update without an https download_url"},
        {"a folder among the releases", [](const fs::path& s) { fs::create_directories(s / "releases/old"); },
         "releases/old: only plain files with a safe name are published"},
        {"an unsigned release", write("releases/DravinSetup-1.0.2", "#!/bin/sh\n"),
         "releases/DravinSetup-1.0.2 carries no release signature; sign it with dravin-release"},
        {"the announced release signed for another version",
         write("releases/DravinSetup-1.0.2", testing::ReleaseKeys::make().sign("#!/bin/sh\n", "1.0.3")),
         "releases/DravinSetup-1.0.2 is signed for version \"1.0.3\", but ota.json announces \"1.0.2\""},
    };
    // Numbers the copies, because all of them stay in root_ until the test ends and copy_sample
    // needs an unused name.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path source = copy_sample("case-" + std::to_string(n++));
        c.change(source);
        auto read = read_site_source(source);
        // Accepting a malformed source ends the whole table here, since there is no error left to
        // compare. A wrong text only fails its own case and the loop goes on.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error_text(), c.error);
    }
}

// Builds twice into one folder with a changed source in between, so the second build has to remove
// what is no longer published as well as add what is new.
TEST_F(SiteSourceTest, ASecondBuildReplacesTheWholeSite)
{
    fs::path source = copy_sample("source");
    fs::path site = root_ / "site";
    auto first = read_site_source(source);
    ASSERT_TRUE(first) << first.error_text();
    ASSERT_TRUE(write_site(*first, site));
    // main.json and ota.json are published under .php names with their bytes unchanged; a record
    // keeps its name.
    EXPECT_EQ(read_text(site / "main.php"), read_text(source / "main.json"));
    EXPECT_EQ(read_text(site / "ota.php"), read_text(source / "ota.json"));
    EXPECT_EQ(read_text(site / "info/com.example.chess.json"), read_text(source / "info/com.example.chess.json"));

    // The chess app is withdrawn and a release is added.
    edit(source / "main.json", [](auto& v) { v["apps"].erase(2); });
    // The record has to go together with its entry in main.json, because a record that no
    // application lists is refused.
    fs::remove(source / "info/com.example.chess.json");
    // Signed for 1.0.2 because the sample's ota.json announces that version; any other would be
    // refused when the source is read.
    std::string release = testing::ReleaseKeys::make().sign("#!/bin/sh\n", "1.0.2");
    write_text(source / "releases/DravinSetup-1.0.2", release);
    auto second = read_site_source(source);
    ASSERT_TRUE(second) << second.error_text();
    ASSERT_TRUE(write_site(*second, site));
    // The file of the first build is gone, so the second one did not merely write over the folder.
    EXPECT_FALSE(fs::exists(site / "info/com.example.chess.json"));
    // The release is published with its signature, byte for byte.
    EXPECT_EQ(read_text(site / "releases/DravinSetup-1.0.2"), release);
    // Writable by the owner and readable by every user.
    EXPECT_EQ(fs::status(site / "main.php").permissions(), fs::perms(0644));
    // Nothing is left beside the site.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

// Gives write_site a folder with a foreign file in it. It must fail before touching anything, so
// that a mistyped target cannot cost its owner the contents.
TEST_F(SiteSourceTest, AFolderThatIsNoSiteIsLeftAlone)
{
    fs::path elsewhere = root_ / "home";
    write_text(elsewhere / "notes.txt", "mine");
    auto source = read_site_source(sample_dir);
    ASSERT_TRUE(source);
    auto written = write_site(*source, elsewhere);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error_text(), elsewhere.string() + " holds something other than a site; it is left alone");
    EXPECT_EQ(read_text(elsewhere / "notes.txt"), "mine");
}

// Runs the built tool as a separate process and checks its exit codes: 0 for a finished build, 1
// for a refused source and 2 for wrong arguments.
TEST_F(SiteSourceTest, TheCommandLine)
{
    // The environment must name the folder of the built programs; a path cannot be made from the
    // null that getenv returns for an unset variable.
    fs::path tool = fs::path(std::getenv("DRAVIN_TEST_BIN_DIR")) / "dravin-vendor";
    fs::path broken = copy_sample("broken");
    edit(broken / "main.json", [](auto& v) { v["apps"][1]["id"] = "1;2"; });
    // Goes through the shell, with single quotes so that a path may contain spaces. Both output
    // files are overwritten by each run, so "err" has to be read before the next one.
    auto run = [&](const std::string& args) {
        std::string command = "'" + tool.string() + "' " + args + " > '" + (root_ / "out").string() + "' 2> '" +
                              (root_ / "err").string() + "'";
        int status = std::system(command.c_str());
        // system returns a wait status, not the exit code: on Linux an exit code of 1 arrives as
        // 256, and the macro extracts the 1.
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(run("build '" + sample_dir.string() + "' '" + (root_ / "site").string() + "'"), 0);
    EXPECT_TRUE(fs::exists(root_ / "site/info/com.example.notes.json"));
    EXPECT_EQ(run("build '" + broken.string() + "' '" + (root_ / "other").string() + "'"), 1);
    EXPECT_EQ(read_text(root_ / "err"), "dravin-vendor: main.json: apps[1] (\"1;2\"): the id is not a safe file name "
                                         "(ASCII letters, digits, \".\", \"_\" and \"-\", at most 128, not beginning "
                                         "with \".\")\n");
    // A refused source must not leave even an empty site folder.
    EXPECT_FALSE(fs::exists(root_ / "other"));
    EXPECT_EQ(run("publish x y"), 2);
    EXPECT_EQ(read_text(root_ / "err"), "usage: dravin-vendor build SOURCE_DIR SITE_DIR\n");
}

// Covers the length limit from both sides, 128 accepted and 129 refused, and one example for each
// kind of refused character.
TEST(SafeAppId, Characters)
{
    EXPECT_TRUE(is_safe_app_id("com.example.weather"));
    EXPECT_TRUE(is_safe_app_id("7"));
    EXPECT_TRUE(is_safe_app_id("a_b-c.D9"));
    EXPECT_TRUE(is_safe_app_id(std::string(128, 'a')));
    EXPECT_FALSE(is_safe_app_id(std::string(129, 'a')));
    // "a%2Fb" fails because of the percent sign itself. "." and ".." fall under the rule against a
    // leading dot, and "ё" is a letter but not an ASCII one.
    for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "1;2", "a b", "a%2Fb", "ё", "a\nb", "a?b"})
        EXPECT_FALSE(is_safe_app_id(id)) << id;
}

}  // namespace
}  // namespace dravin::vendor
