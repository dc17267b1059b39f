// One dravin-headless per data folder: a second one on a locked folder ends at once with code
// 1 and one line on standard error naming the folder, having changed no file, while the first
// keeps answering; a killed holder leaves nothing behind; of two started at the same instant
// exactly one runs; a lock file that cannot be used stops the start with a clear line; the
// release a self-update starts finds the folder free. The desktop start's guard waits a while
// for a holder that is ending.

#include "integration/headless_harness.h"
#include "integration/live_headless.h"

#include "fakes/fake_environment.h"
#include "fakes/release_signing.h"
#include "fakes/scratch_folder.h"
#include "main/data_folder_guard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessHarness;
using testing::LiveHeadless;

constexpr const char* version_request = R"({"id":1,"cmd":"get_app_version_info","args":{}})";

// A harness whose standard error goes to a file of its own, read by errors().
struct Started {
    Started(const HeadlessHarness& harness, const std::string& name, std::vector<std::string> launcher = {})
        : errors_file(harness.root() / (name + ".err")),
          program(harness, {.launcher = std::move(launcher), .errors_file = errors_file})
    {
    }
    std::string errors() const
    {
        std::ifstream file(errors_file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }
    fs::path errors_file;
    LiveHeadless program;
};

// Every entry below the folder with its kind, size, mode and modification time.
std::map<std::string, std::tuple<int, std::uintmax_t, unsigned, long long>> snapshot(const fs::path& folder)
{
    std::map<std::string, std::tuple<int, std::uintmax_t, unsigned, long long>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        entries[entry.path().string()] = {static_cast<int>(status.st_mode & S_IFMT),
                                          static_cast<std::uintmax_t>(status.st_size), status.st_mode & 07777,
                                          status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
    }
    return entries;
}

int count_lines(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines;
}

std::string in_use_line(const fs::path& data)
{
    return "dravin-headless: the data folder \"" + data.string() + "\" is in use by another running Dravin\n";
}

TEST(DataFolderLock, ASecondProgramOnTheFolderRefusesAndChangesNothing)
{
    HeadlessHarness harness;
    LiveHeadless first(harness);
    first.send(version_request);
    ASSERT_TRUE(first.wait_answer(1)) << "the first program runs";
    auto before = snapshot(harness.data_dir());

    Started second(harness, "second");
    auto code = second.program.ended_within(std::chrono::seconds(60));
    ASSERT_TRUE(code) << "the second program did not end by itself";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(second.errors(), in_use_line(harness.data_dir()));
    EXPECT_TRUE(second.program.lines().empty()) << "no request was taken";
    EXPECT_EQ(snapshot(harness.data_dir()), before) << "the second program changed the folder";

    first.send(R"({"id":2,"cmd":"get_settings","args":{}})");
    auto answer = first.wait_answer(2);
    ASSERT_TRUE(answer) << "the first program keeps answering";
    EXPECT_EQ((*answer)["ok"], true);
    EXPECT_EQ(first.finish(), 0);
}

TEST(DataFolderLock, AKilledHolderLeavesTheFolderFree)
{
    HeadlessHarness harness;
    {
        LiveHeadless holder(harness);
        holder.send(version_request);
        ASSERT_TRUE(holder.wait_answer(1));
        holder.kill();
    }
    // At once: nothing is left to clean.
    Started next(harness, "next");
    next.program.send(version_request);
    EXPECT_TRUE(next.program.wait_answer(1)) << next.errors();
    EXPECT_EQ(next.program.finish(), 0) << next.errors();
    EXPECT_EQ(next.errors(), "");
}

TEST(DataFolderLock, OfTwoStartedAtOnceExactlyOneRuns)
{
    HeadlessHarness harness;
    Started one(harness, "one");
    Started other(harness, "other");
    // The one that did not get the lock ends by itself; the other waits for its input.
    std::optional<int> one_code;
    std::optional<int> other_code;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!one_code && !other_code && std::chrono::steady_clock::now() < deadline) {
        one_code = one.program.ended_within(std::chrono::milliseconds(10));
        other_code = other.program.ended_within(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(one_code || other_code) << "neither refused";
    Started& refused = one_code ? one : other;
    Started& running = one_code ? other : one;
    EXPECT_EQ(*(one_code ? one_code : other_code), 1);
    EXPECT_EQ(refused.errors(), in_use_line(harness.data_dir()));
    running.program.send(version_request);
    EXPECT_TRUE(running.program.wait_answer(1)) << "the other one runs";
    EXPECT_EQ(running.program.finish(), 0);
    EXPECT_EQ(running.errors(), "");
}

TEST(DataFolderLock, ALockFileThatCannotBeUsedStopsTheStart)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock)> make;
        std::string why;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }, "is a folder (Is a directory (os error 21))"},
        {"a link to a file",
         [](const fs::path& lock) {
             std::ofstream(lock.parent_path() / "elsewhere") << "";
             fs::create_symlink(lock.parent_path() / "elsewhere", lock);
         },
         "is a symbolic link (Too many levels of symbolic links (os error 40))"},
        {"a dangling link", [](const fs::path& lock) { fs::create_symlink("/nonexistent/dravin.lock", lock); },
         "is a symbolic link (Too many levels of symbolic links (os error 40))"},
        {"a FIFO", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0600); }, "is not a regular file"},
        {"unreadable",
         [](const fs::path& lock) {
             std::ofstream(lock) << "";
             fs::permissions(lock, fs::perms::none);
         },
         "cannot be read and written by this user (Permission denied (os error 13))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> launcher;
        if (std::string_view(c.name) == "unreadable")
            launcher = testing::without_read_bypass();
        HeadlessHarness harness;
        fs::path lock = harness.data_dir() / "dravin.lock";
        c.make(lock);
        auto before = snapshot(harness.data_dir());
        Started start(harness, "start", launcher);
        auto code = start.program.ended_within(std::chrono::seconds(60));
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 1);
        std::string said = start.errors();
        EXPECT_EQ(count_lines(said), 1) << said;
        EXPECT_NE(said.find("the lock file \"" + lock.string() + "\" " + c.why), std::string::npos) << said;
        EXPECT_EQ(snapshot(harness.data_dir()), before);
    }
}

// The desktop start's wait for a program that is ending: the folder let go of during the wait
// is taken; one held past the wait refuses the start with the one line naming the folder.
TEST(DataFolderLock, AWaitingStartTakesTheFolderOnceItsHolderEnds)
{
    ScratchFolder scratch;
    FakeEnvironment environment(scratch.path());
    fs::create_directories(environment.data);
    DataFolderLock holder = DataFolderLock::take(environment.data);
    ASSERT_EQ(holder.state(), DataFolderLock::State::Held);
    std::thread ending([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder = DataFolderLock{};
    });

    ::testing::internal::CaptureStderr();
    auto lock = guard_data_folder(environment, "Dravin", std::chrono::seconds(60));
    std::string said = ::testing::internal::GetCapturedStderr();
    ending.join();
    ASSERT_TRUE(lock) << said;
    EXPECT_EQ(lock->state(), DataFolderLock::State::Held);
    EXPECT_EQ(said, "");
}

TEST(DataFolderLock, AFolderHeldPastTheWaitRefusesTheStartWithOneLine)
{
    ScratchFolder scratch;
    FakeEnvironment environment(scratch.path());
    fs::create_directories(environment.data);
    DataFolderLock holder = DataFolderLock::take(environment.data);
    ASSERT_EQ(holder.state(), DataFolderLock::State::Held);

    ::testing::internal::CaptureStderr();
    auto lock = guard_data_folder(environment, "Dravin", std::chrono::milliseconds(300));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(lock);
    EXPECT_EQ(said, "Dravin: the data folder \"" + environment.data.string() + "\" is in use by another running Dravin\n");
}

TEST(DataFolderLock, TheReleaseASelfUpdateStartsFindsTheFolderFree)
{
    HeadlessHarness harness;
    testing::ReleaseKeys keys = testing::ReleaseKeys::make();
    auto marker = harness.root() / "marker";
    auto release = harness.root() / "DravinSetup";
    // As the new release would: start on the same folder, a few times while the old one ends.
    std::string restart = "'" + testing::headless_binary().string() + "' --data-dir '" + harness.data_dir().string() +
                          "' --home '" + harness.home_dir().string() + "' --tools-dir '" +
                          harness.tools_dir().string() + "' < /dev/null > /dev/null 2>&1";
    std::ofstream(release, std::ios::binary) << keys.sign(
        "#!/bin/sh\nfor i in $(seq 200); do\n  if " + restart + "; then echo started > '" + marker.string() +
        "'; exit 0; fi\n  sleep 0.05\ndone\necho held > '" + marker.string() + "'\n");
    auto request = nlohmann::json{{"id", 1}, {"cmd", "install_downloaded_update"}, {"args", {{"path", release.string()}}}};
    auto run = harness.run({request.dump()}, "--update-keys " + keys.public_hex());
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_TRUE(testing::appears_within(marker, std::chrono::seconds(60)));
    // The script may still be writing its one word.
    std::string word;
    for (int i = 0; i < 100 && word.empty(); ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        std::ifstream(marker) >> word;
    EXPECT_EQ(word, "started") << "the restarted program found the folder held";
}

}  // namespace
}  // namespace dravin
