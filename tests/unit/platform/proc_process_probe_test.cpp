#include "platform/linux/core/proc_process_probe.h"

#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// Starts `sleep` under another name through a link, as the fake tools are started.
pid_t start_named_sleeper(const fs::path& link)
{
    fs::create_symlink("/bin/sleep", link);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(link.c_str(), link.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST(ProcProcessProbe, SeesAProgramByItsName)
{
    ScratchFolder scratch;
    // A name of this test's own, so that other programs never match it.
    std::string name = "dravinprobe" + std::to_string(::getpid() % 10000);
    ProcProcessProbe probe;
    EXPECT_FALSE(probe.is_running(name));
    pid_t pid = start_named_sleeper(scratch.path() / name);
    ASSERT_GT(pid, 0);
    // The child has run exec once its comm or cmdline carries the new name.
    bool seen = false;
    for (int attempt = 0; attempt < 200 && !seen; ++attempt) {
        seen = probe.is_running(name);
        if (!seen)
            ::usleep(10'000);
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(probe.is_running(name.substr(0, name.size() - 1)));
    EXPECT_FALSE(probe.is_running(""));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(probe.is_running(name));
}

// `sleep` started with `name` as its argv[0], as user `uid` when one is given.
pid_t start_sleeper_named(const std::string& name, std::optional<uid_t> uid = std::nullopt)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0))
            ::_exit(126);
        ::execl("/bin/sleep", name.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool seen_soon(ProcessProbe& probe, const std::string& name)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (probe.is_running(name))
            return true;
        ::usleep(10'000);
    }
    return false;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ProcProcessProbe, CountsOnlyTheProcessesOfItsUser)
{
    std::string name = "dravinowner" + std::to_string(::getpid() % 10000);
    pid_t pid = start_sleeper_named(name);
    ASSERT_GT(pid, 0);
    ProcProcessProbe ours;
    ProcProcessProbe someone_else(::getuid() + 1);
    EXPECT_TRUE(seen_soon(ours, name));
    EXPECT_FALSE(someone_else.is_running(name));
    stop(pid);
}

TEST(ProcProcessProbe, AnotherUsersProgramOfTheSameNameIsNotOurs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    constexpr uid_t nobody = 65534;
    std::string name = "dravinother" + std::to_string(::getpid() % 10000);
    pid_t pid = start_sleeper_named(name, nobody);
    ASSERT_GT(pid, 0);
    ProcProcessProbe theirs(nobody);
    ASSERT_TRUE(seen_soon(theirs, name)) << "the other user's process never started";
    EXPECT_FALSE(ProcProcessProbe().is_running(name));
    stop(pid);
}

}  // namespace
}  // namespace dravin
