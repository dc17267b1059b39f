/*
 * Checks how a cached IPA is copied into the exports folder under a readable name. The name table
 * covers the pure naming step; the fixture then sets up a world with a padded folder setting and a
 * small source IPA whose bytes are kept for comparison. The copy tests look at both the answer and
 * the folder afterwards, since a failed copy must leave neither a partial file nor a changed
 * source. Two of them pass their own write function, one to fail midway and one to see the name of
 * the file being written.
 */
#include "jobs/exports.h"

#include "common/unicode_text.h"
#include "fakes/ipa_builder.h"
#include "jobs_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

TEST(ExportFileName, Table)
{
    struct Case {
        const char* name;
        std::string title, version, want;
    };
    // Each forbidden or control character becomes one underscore, and the outer dots go after
    // that: "../../etc/x" turns into ".._.._etc_x" and then "_.._etc_x". U+0085 is two bytes but
    // one character, so it gives a single underscore. Its literal is split in two because the "b"
    // after it would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"forbidden characters", "Game: Deluxe?", "2.1", "Game_ Deluxe__2.1.ipa"},
        {"white space then dots trimmed", "  .hidden.  ", "", "hidden.ipa"},
        {"only dots", "...", "", "export.ipa"},
        {"version export drops the version", "Game", "export", "Game.ipa"},
        {"Export in capitals is a version", "Game", "Export", "Game_Export.ipa"},
        {"tab and line break", "A\tB\nC", "1", "A_B_C_1.ipa"},
        {"Cyrillic kept", "Игра", "1.0", "Игра_1.0.ipa"},
        {"all nine characters", "a\"*/:<>?\\|b", "1", "a_________b_1.ipa"},
        {"C1 control and DEL", "a\xc2\x85" "b\x7f", "1", "a_b__1.ipa"},
        {"a path in the title stays in the folder", "../../etc/x", "", "_.._etc_x.ipa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(export_file_name(c.title, c.version), c.want);
    }
}

class ExportCopy : public ::testing::Test {
protected:
    ExportCopy()
    {
        exports = world.root() / "exports";
        // The spaces around the path are deliberate: the copy tests work only if the setting is
        // trimmed.
        world.write_setting("exports_dir", "  " + exports.string() + "  ");
        source = world.root() / "cache" / "com.example.app.ipa";
        fs::create_directories(source.parent_path());
        // EXPECT and not ASSERT, because the fatal form returns from the function and does not
        // compile in a constructor.
        EXPECT_TRUE(testing::write_zip(source, testing::app_ipa("App", {{"CFBundleIdentifier", "com.example.app"}})));
        original = read(source);
    }

    static std::string read(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // Lists hidden files too, so a leftover temporary file shows up. Sorted because a directory is
    // read in no fixed order. Throws if the folder does not exist.
    std::vector<std::string> names()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(exports))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    testing::JobsWorld world;
    fs::path exports, source;
    std::string original;
};

TEST_F(ExportCopy, ReadableNameThenTheClashName)
{
    // The second copy finds its name taken and puts the clock's seconds into the new name, so the
    // time has to be fixed.
    world.clock().set(1'700'000'123);
    auto first = copy_ipa_to_exports(world.services, source, "Game", "2.1");
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(*first, exports / "Game_2.1.ipa");
    auto second = copy_ipa_to_exports(world.services, source, "Game", "2.1");
    ASSERT_TRUE(second.ok()) << second.error_text();
    EXPECT_EQ(*second, exports / "Game_2.1_1700000123.ipa");
    EXPECT_EQ(names(), (std::vector<std::string>{"Game_2.1.ipa", "Game_2.1_1700000123.ipa"}));
    EXPECT_EQ(read(*first), original);
    EXPECT_EQ(read(*second), original);
    EXPECT_EQ(read(source), original) << "the cached IPA stays as it was";
}

TEST_F(ExportCopy, FullDiskLeavesNothingBehind)
{
    // The disk fills after the first megabyte.
    std::size_t written = 0;
    // Stands in for write(2) and follows its contract: a count, or -1 with errno set. It takes at
    // most 4096 bytes a call, so the copy also has to cope with short writes; after 256 full ones
    // the disk is full.
    WriteChunk full_disk = [&written](int fd, const void* data, std::size_t size) -> ssize_t {
        if (written >= 1024 * 1024) {
            errno = ENOSPC;
            return -1;
        }
        auto done = ::write(fd, data, std::min<std::size_t>(size, 4096));
        if (done > 0)
            written += static_cast<std::size_t>(done);
        return done;
    };
    // Makes the source larger than the one megabyte that fits. The temporary stream closes at the
    // end of the statement, so the read below sees all the bytes.
    std::ofstream(source, std::ios::binary | std::ios::app) << std::string(3 * 1024 * 1024, 'x');
    original = read(source);
    fs::create_directories(exports);
    std::ofstream(exports / "Game_2.1.ipa") << "an earlier export";

    world.clock().set(1'700'000'500);
    auto copied = copy_ipa_to_exports(world.services, source, "Game", "2.1", full_disk);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error_text(), "Не удалось скопировать IPA: " + os_error_text(ENOSPC));
    EXPECT_EQ(names(), (std::vector<std::string>{"Game_2.1.ipa"})) << "no partial file, not even a hidden one";
    EXPECT_EQ(read(exports / "Game_2.1.ipa"), "an earlier export");
    EXPECT_EQ(read(source), original);
}

TEST_F(ExportCopy, TemporaryNameIsNoLongerThanTheFinalOne)
{
    auto repeat = [](std::string_view letter, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += letter;
        return text;
    };
    struct Case {
        const char* name;
        std::string title, version;
    };
    // The first name is 121 * 2 bytes of letters plus "_1.0" and ".ipa", 250 in all; the second is
    // 83 * 3 + 4 = 253. Linux file systems commonly stop at 255 bytes, so a temporary name that
    // added a few bytes to the final one would not fit.
    const Case cases[] = {
        {"250 bytes of two-byte letters", repeat("И", 121), "1.0"},
        {"the cut falls inside a three-byte letter", repeat("€", 83), ""},
        {"a name shorter than the random part", "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string temporary;
        // The temporary name is gone once the copy has ended, so it is read during a write,
        // through the link that /proc keeps for the open descriptor.
        WriteChunk spy = [&temporary](int fd, const void* data, std::size_t size) -> ssize_t {
            char target[4096];
            // readlink adds no terminating NUL, so the string is built from the returned length.
            auto length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
            if (length > 0)
                temporary = fs::path(std::string(target, static_cast<std::size_t>(length))).filename().string();
            return ::write(fd, data, size);
        };
        auto copied = copy_ipa_to_exports(world.services, source, c.title, c.version, spy);
        ASSERT_TRUE(copied.ok()) << copied.error_text();
        const std::string final_name = copied->filename().string();
        EXPECT_EQ(final_name, export_file_name(c.title, c.version));
        ASSERT_FALSE(temporary.empty());
        EXPECT_TRUE(temporary.starts_with(".")) << temporary;
        // "a.ipa" has only five bytes, so for so short a name the temporary one may be longer, up
        // to seven.
        EXPECT_LE(temporary.size(), std::max<std::size_t>(final_name.size(), 7)) << temporary;
        EXPECT_TRUE(is_valid_utf8(temporary)) << temporary;
        EXPECT_EQ(read(*copied), original);
    }
}

TEST_F(ExportCopy, Failures)
{
    auto missing = copy_ipa_to_exports(world.services, world.root() / "none.ipa", "Game", "1");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(), "Не удалось скопировать IPA: " + os_error_text(ENOENT));
    // names() would throw on a missing folder, so this also requires that the folder was made
    // before the source was found missing.
    EXPECT_TRUE(names().empty());

    std::ofstream(world.root() / "plain-file") << "x";
    // A folder below a regular file cannot be created, which gives ENOTDIR. This error comes
    // without the prefix that a failed copy has.
    world.write_setting("exports_dir", (world.root() / "plain-file" / "exports").string());
    auto blocked = copy_ipa_to_exports(world.services, source, "Game", "1");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error_text(), os_error_text(ENOTDIR));
}

TEST_F(ExportCopy, ExportsFolderResolution)
{
    EXPECT_EQ(get_exports_dir(world.services).value(), exports.string()) << "the setting is trimmed";
    EXPECT_FALSE(fs::exists(exports)) << "asking creates nothing";
    // A blank setting counts as none, and the folder falls back to "Dravin" in the user's
    // downloads.
    world.write_setting("exports_dir", "   ");
    EXPECT_EQ(get_exports_dir(world.services).value(), (world.root() / "home" / "Downloads" / "Dravin").string());
    // A relative folder would be the current folder's child: refused before anything is made.
    world.write_setting("exports_dir", " relative/exports ");
    for (const auto& text : {get_exports_dir(world.services).error_text(), open_exports_dir(world.services).error_text(),
                             copy_ipa_to_exports(world.services, source, "Game", "1").error_text()})
        EXPECT_EQ(text, exports_dir_not_absolute_text);
    EXPECT_FALSE(fs::exists("relative"));
    world.write_setting("exports_dir", "");
    // With neither a downloads folder nor a home folder there is nothing left to build the default
    // from.
    world.environment.downloads.reset();
    world.environment.home.reset();
    auto unknown = get_exports_dir(world.services);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error_text(), "Не удалось определить домашнюю папку");
    EXPECT_EQ(open_exports_dir(world.services).error_text(), "Не удалось определить домашнюю папку");
}

}  // namespace
}  // namespace dravin
