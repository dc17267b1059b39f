/*
 * Exercises the lock file that keeps two running copies from using one data folder. A take yields
 * an object whose state says how it went, and the tests bring about each outcome by different
 * means: a free folder, a second take, a lock function that fails, and a folder that does not
 * exist. The lock lasts as long as its holder object, so the tests let go of it by replacing or
 * destroying that object.
 */
#include "platform/linux/core/data_folder_lock.h"

#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, OneHolderAtATime)
{
    ScratchFolder scratch;
    DataFolderLock first = DataFolderLock::take(scratch.path());
    EXPECT_EQ(first.state(), DataFolderLock::State::Held);
    EXPECT_TRUE(first.may_run());
    EXPECT_EQ(first.message(), "");
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "dravin.lock"));
    EXPECT_EQ(fs::file_size(scratch.path() / "dravin.lock"), 0u) << "the lock file is never written";

    // A second open of the file is another holder, as another process's would be.
    DataFolderLock second = DataFolderLock::take(scratch.path());
    EXPECT_EQ(second.state(), DataFolderLock::State::InUse);
    EXPECT_FALSE(second.may_run());
    EXPECT_EQ(second.message(),
              "the data folder \"" + scratch.path().string() + "\" is in use by another running Dravin");

    // Assigning an empty lock drops the held one. The second object is still alive here, but a
    // take that found the folder in use holds nothing, so the next one succeeds.
    first = DataFolderLock{};
    EXPECT_EQ(DataFolderLock::take(scratch.path()).state(), DataFolderLock::State::Held) << "released with its holder";
}

TEST(DataFolderLock, AChildNeverHoldsIt)
{
    ScratchFolder scratch;
    // Held by pointer so that reset() can release it at a chosen moment, while the child is still
    // running.
    auto lock = std::make_unique<DataFolderLock>(DataFolderLock::take(scratch.path()));
    ASSERT_EQ(lock->state(), DataFolderLock::State::Held);
    // A program started while the lock is held, still running when its holder lets go.
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Until its exec the child shares every descriptor, as any forked child does.
    std::string name;
    // The child bears the test's own process name until its exec, so the name "sleep" proves the
    // exec is done and close-on-exec descriptors are closed. The wait ends after 5000 tries of 1
    // ms, about 5 seconds.
    for (int i = 0; i < 5000 && name != "sleep"; ++i) {
        std::ifstream(fs::path("/proc") / std::to_string(child) / "comm") >> name;
        if (name != "sleep")
            ::usleep(1000);
    }
    ASSERT_EQ(name, "sleep");
    lock.reset();
    EXPECT_EQ(DataFolderLock::take(scratch.path()).state(), DataFolderLock::State::Held)
        << "the started program kept the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Stands in for the system's lock call and fails as a file system without lock support can. The
// errno matters: it tells this case from a lock held by someone else.
int refuse_locks(int, int)
{
    errno = ENOLCK;
    return -1;
}

TEST(DataFolderLock, AFileSystemWithoutLocksRunsUnlockedAndSaysSo)
{
    ScratchFolder scratch;
    DataFolderLock lock = DataFolderLock::take(scratch.path(), &refuse_locks);
    EXPECT_EQ(lock.state(), DataFolderLock::State::Unlocked);
    EXPECT_TRUE(lock.may_run());
    EXPECT_NE(lock.message().find("refuses locks"), std::string::npos) << lock.message();
    EXPECT_NE(lock.message().find("running without the lock"), std::string::npos) << lock.message();
}

TEST(DataFolderLock, AMissingFolderIsRefused)
{
    ScratchFolder scratch;
    DataFolderLock lock = DataFolderLock::take(scratch.path() / "absent");
    EXPECT_EQ(lock.state(), DataFolderLock::State::Refused);
    // Error 2 is ENOENT on Linux.
    EXPECT_NE(lock.message().find("(os error 2)"), std::string::npos) << lock.message();
    EXPECT_FALSE(fs::exists(scratch.path() / "absent"));
}

}  // namespace
}  // namespace dravin
