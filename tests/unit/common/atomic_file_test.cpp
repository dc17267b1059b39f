/*
 * Checks how temporary files left by an interrupted atomic write are recognised and removed. The
 * current form is the prefix ".dravin-tmp.", a target name and sixteen lower-case hex digits, and
 * it is accepted for any target. The earlier form, ending in ".tmp", has no mark of its own, so it
 * is accepted only for names in a list the caller passes. The first test judges names alone, the
 * second cleans a real folder.
 */
#include "common/atomic_file.h"

#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// The targets whose earlier-form leftovers may be deleted. Without this list, such a file could
// not be told from a user's own.
constexpr std::array<std::string_view, 2> own_files{"cache.json", "account"};

TEST(InterruptedWrites, WhichNamesAreOurs)
{
    struct Case {
        const char* name;
        std::string_view file;
        bool want;
    };
    const Case cases[] = {
        {"this writer's form", ".dravin-tmp.cache.json.0123456789abcdef", true},
        {"this writer's form, any target", ".dravin-tmp.notes.txt.0123456789abcdef", true},
        {"capital digits are not ours", ".dravin-tmp.cache.json.0123456789ABCDEF", false},
        {"too few digits", ".dravin-tmp.cache.json.0123456789abcde", false},
        {"no target name", ".dravin-tmp.0123456789abcdef", false},
        {"an earlier release's form of an own file", "cache.json.0123456789abcdef.tmp", true},
        {"an earlier release's form of a session file", "account.fedcba9876543210.tmp", true},
        {"the earlier form of a file not ours", "notes.0123456789abcdef.tmp", false},
        {"a user's temporary file", "cache.json.tmp", false},
        {"the file itself", "cache.json", false},
        {"a download in progress", "App.ipa.tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_interrupted_write(c.file, own_files), c.want);
    }
    EXPECT_FALSE(is_interrupted_write("cache.json.0123456789abcdef.tmp")) << "without the list of own files";
}

TEST(InterruptedWrites, OnlyOurLeftoverFilesAreRemoved)
{
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "data";
    const fs::path outside = scratch.path() / "outside.txt";
    fs::create_directories(folder);
    auto write = [](const fs::path& path) { std::ofstream(path) << "x"; };
    write(outside);
    ASSERT_TRUE(write_file_atomically(folder / "cache.json", "{}"));
    write(folder / ".dravin-tmp.cache.json.0123456789abcdef");
    write(folder / "cache.json.0123456789abcdef.tmp");
    write(folder / "notes.0123456789abcdef.tmp");
    // The link and the folder below have names that match the current form, so they survive only
    // because the cleaning looks at the kind of entry too.
    fs::create_symlink(outside, folder / ".dravin-tmp.link.0123456789abcdef");
    fs::create_directories(folder / ".dravin-tmp.folder.0123456789abcdef");
    fs::create_directories(folder / "sub");
    write(folder / "sub" / ".dravin-tmp.cache.json.0123456789abcdef");

    remove_interrupted_writes(folder, own_files);

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    // Of the entries directly in the folder, just the two regular files with recognised names are
    // gone.
    EXPECT_EQ(left, (std::set<std::string>{"cache.json", "notes.0123456789abcdef.tmp",
                                           ".dravin-tmp.link.0123456789abcdef",
                                           ".dravin-tmp.folder.0123456789abcdef", "sub"}));
    EXPECT_TRUE(fs::exists(outside)) << "a link's target is never touched";
    EXPECT_TRUE(fs::exists(folder / "sub" / ".dravin-tmp.cache.json.0123456789abcdef")) << "not below the folder";
    remove_interrupted_writes(scratch.path() / "missing");  // nothing to do, nothing reported
}

}  // namespace
}  // namespace dravin
