/*
 * Covers the saved window size from text to window and back. The table tests feed strings straight
 * to the parser; the fixture tests put a window.json in a scratch data folder and pass a fake
 * window that logs each call as a string. Restore tests compare that log, where an empty list
 * means the window was left alone, and most save tests compare the exact bytes written.
 */
#include "shell/window_state.h"

#include "common/atomic_file.h"
#include "common/regular_file_read.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_environment.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace dravin {
namespace {

// Compares field by field, so a member added to WindowState must be added here too, or the parser
// table would pass while that member differs.
bool operator==(const WindowState& a, const WindowState& b)
{
    return a.width == b.width && a.height == b.height && a.maximized == b.maximized;
}

TEST(ReadWindowState, Table)
{
    struct Case {
        const char* name;
        std::string_view text;
        // An empty optional means the whole text is refused, with no partly filled state.
        std::optional<WindowState> want;
    };
    // The pairs mark the borders of what is accepted: 4294967295 passes and 4294967296 does not;
    // 1000.0 is refused although it is whole; an absent maximized reads as false while a null one
    // is refused. White space may surround the object, but any other trailing text may not.
    const Case cases[] = {
        {"all keys", R"({"width": 1300, "height": 800, "maximized": true})", WindowState{1300, 800, true}},
        {"without maximized", R"({"width": 1300, "height": 800})", WindowState{1300, 800, false}},
        {"white space around", " \t\r\n{\"width\":1,\"height\":2}\n\r\t ", WindowState{1, 2, false}},
        {"largest u32", R"({"width": 4294967295, "height": 0})", WindowState{4294967295u, 0, false}},
        {"other keys ignored", R"({"x": [1, {"y": null}], "width": 1000, "height": 700})", WindowState{1000, 700, false}},
        {"missing width", R"({"height": 800})", std::nullopt},
        {"fractional width", R"({"width": 1000.5, "height": 800})", std::nullopt},
        {"whole float width", R"({"width": 1000.0, "height": 800})", std::nullopt},
        {"negative height", R"({"width": 1000, "height": -1})", std::nullopt},
        {"width as text", R"({"width": "1000", "height": 800})", std::nullopt},
        {"null width", R"({"width": null, "height": 800})", std::nullopt},
        {"width beyond u32", R"({"width": 4294967296, "height": 800})", std::nullopt},
        {"null maximized", R"({"width": 1000, "height": 800, "maximized": null})", std::nullopt},
        {"maximized as number", R"({"width": 1000, "height": 800, "maximized": 1})", std::nullopt},
        {"trailing text", R"({"width": 1000, "height": 800} x)", std::nullopt},
        {"width twice", R"({"width": 1000, "width": 1100, "height": 800})", std::nullopt},
        {"array form", R"([1000, 800, false])", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"width\": 1000, \"height\": 800}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_window_state(c.text);
        // ASSERT rather than EXPECT, because both optionals are dereferenced below once got has a
        // value. A mismatch ends the test, so later rows do not run.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            // The comparison is spelled out here because EXPECT_EQ would look for operator== from
            // inside gtest, where one in this unnamed namespace is not found.
            EXPECT_TRUE(*got == *c.want);
        }
    }
}

TEST(WindowStateText, PrettyWithoutFinalLineBreak)
{
    EXPECT_EQ(window_state_text(WindowState{1000, 640, false}),
              "{\n  \"width\": 1000,\n  \"height\": 640,\n  \"maximized\": false\n}");
}

// gtest builds a new fixture for each TEST_F, so tests share nothing; the rows of a table inside
// one test do share it and must clear what the previous row left.
class WindowFileTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return environment.data / "window.json"; }
    // An ofstream does not create missing folders, so the data folder is made first. The stream is
    // a temporary, closed at the end of its statement, so the file is complete on return.
    void write(std::string_view text)
    {
        std::filesystem::create_directories(environment.data);
        std::ofstream(file(), std::ios::binary) << text;
    }
    // A failed read becomes a marker text, so it shows up as an ordinary mismatch in the caller's
    // comparison.
    std::string read() const
    {
        auto text = read_whole_file(file());
        return text ? *text : "<unreadable>";
    }

    // Must stay declared before environment, whose initializer uses its path; members are built in
    // this order and destroyed in reverse.
    ScratchFolder scratch;
    FakeEnvironment environment{scratch.path()};
    FakeWindow window;
};

TEST_F(WindowFileTest, RestoreTable)
{
    struct Case {
        const char* name;
        std::optional<std::string_view> file;  // none: no file
        std::vector<std::string> want_calls;
    };
    // Each side is raised to its minimum on its own: 900x800 becomes 980x800, while 500x300
    // becomes 980x640. A maximized record leads to the single call maximize, and its size is not
    // applied.
    const Case cases[] = {
        {"below the minimum", R"({"width": 500, "height": 300, "maximized": false})", {"set_inner_size 980x640"}},
        {"maximized keeps no size", R"({"width": 1400, "height": 900, "maximized": true})", {"maximize"}},
        {"without maximized", R"({"width": 1300, "height": 800})", {"set_inner_size 1300x800"}},
        {"only the width too small", R"({"width": 900, "height": 800})", {"set_inner_size 980x800"}},
        {"unreadable content", R"({"width": 1300})", {}},
        {"no file", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "no file" row would read the record of the row before it. Removing a
        // file that does not exist is no error.
        std::filesystem::remove(file());
        if (c.file)
            write(*c.file);
        window.calls.clear();
        restore_window_state(window, environment);
        EXPECT_EQ(window.calls, c.want_calls);
    }
}

TEST_F(WindowFileTest, RestoreIgnoresAFileThatCannotBeRead)
{
    std::filesystem::create_directories(file());  // a folder where the file should be
    restore_window_state(window, environment);
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(WindowFileTest, RestoreReadsOnlyARegularFileOfASaneSize)
{
    namespace fs = std::filesystem;
    // Shared by the padded row and the link row, so the content itself is known to be acceptable
    // in both.
    const std::string good = R"({"width": 1300, "height": 800})";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> want_calls;
    };
    // Opening a pipe without a writer normally blocks and /dev/zero has no end, so for these two
    // rows it already matters that the restore returns at all.
    const Case cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, {}},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, {}},
        // Spaces may follow the record: only the size refuses it.
        {"a good record padded past any real file",
         [&] { write(good + std::string(small_state_file_cap, ' ')); }, {}},
        {"a link to a good file",
         [&] {
             // A relative link target is resolved from the link's own folder, so this names the
             // file beside window.json.
             std::ofstream(environment.data / "kept.json", std::ios::binary) << good;
             fs::create_symlink("kept.json", file());
         },
         {"set_inner_size 1300x800"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever kind of entry the last row made; remove_all deletes a link itself and
        // does not follow it.
        fs::remove_all(environment.data);
        fs::create_directories(environment.data);
        c.make();
        window.calls.clear();
        restore_window_state(window, environment);
        EXPECT_EQ(window.calls, c.want_calls);
    }
}

TEST_F(WindowFileTest, RestoreIgnoresFailingWindowOperations)
{
    write(R"({"width": 1300, "height": 800})");
    // The fake still logs a call that fails, so the single entry below also shows that the resize
    // is not repeated.
    window.operations_fail = true;
    restore_window_state(window, environment);
    EXPECT_EQ(window.calls, std::vector<std::string>{"set_inner_size 1300x800"});
}

TEST_F(WindowFileTest, SaveKeepsTheMinimumAndCreatesTheFolder)
{
    // Only the height is below its minimum: 600 is saved as 640, and 1000 stays.
    window.size = {1000, 600};
    save_window_state(window, environment);
    EXPECT_EQ(read(), "{\n  \"width\": 1000,\n  \"height\": 640,\n  \"maximized\": false\n}");
    // Often the first to make the data folder, which also holds the accounts: private.
    EXPECT_EQ(std::filesystem::status(environment.data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // The second save replaces the first record, and here the size is written along with
    // maximized.
    window.size = {1500, 900};
    window.maximized = true;
    save_window_state(window, environment);
    EXPECT_EQ(read(), "{\n  \"width\": 1500,\n  \"height\": 900,\n  \"maximized\": true\n}");
}

TEST_F(WindowFileTest, SaveWithoutASizeWritesNothing)
{
    // The old text must survive, so the size has to be known before the file is touched.
    write("before");
    window.size_fails = true;
    save_window_state(window, environment);
    EXPECT_EQ(read(), "before");
}

TEST_F(WindowFileTest, SaveTakesAnUnknownMaximizedStateAsFalse)
{
    window.size = {1200, 700};
    // Set to true so that the false in the file can come only from the failed query.
    window.maximized = true;
    window.maximized_fails = true;
    save_window_state(window, environment);
    EXPECT_EQ(read(), "{\n  \"width\": 1200,\n  \"height\": 700,\n  \"maximized\": false\n}");
}

TEST_F(WindowFileTest, SaveAndRestoreWithoutADataFolderDoNothing)
{
    environment.data_failure = "no data folder";
    save_window_state(window, environment);
    restore_window_state(window, environment);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace dravin
