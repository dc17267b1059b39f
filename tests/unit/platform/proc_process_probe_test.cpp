#include "platform/linux/core/proc_process_probe.h"

#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

}  // namespace
}  // namespace dravin
