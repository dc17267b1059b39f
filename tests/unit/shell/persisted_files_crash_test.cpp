// A process that saves the settings and the cache index in a loop is killed with SIGKILL at
// random moments; whatever it left behind must parse and keep every save it finished.
// The child is this test binary run again with a filter.

#include "common/json_document.h"
#include "persisted_state_fixture.h"
#include "shell/cache_index.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace dravin {
namespace {

namespace fs = std::filesystem;

constexpr int report_fd = 3;  // where the child reports each finished save

// One unbuffered write per line, far below the size up to which pipe writes are atomic, so a kill
// leaves a whole line or none. A line is sent only after its save has returned: a reported save is
// finished, while an unreported one may or may not have reached the disk.
void report(const std::string& line)
{
    std::string text = line + "\n";
    (void)!::write(report_fd, text.data(), text.size());
}

// In a normal run the folder variable is unset and the test skips itself. As a child it loops with
// no exit of its own, so only the parent's signal ends it.
TEST(PersistedFilesCrashChild, SaveLoop)
{
    const char* folder = std::getenv("DRAVIN_CRASH_CHILD_DIR");
    if (!folder)
        GTEST_SKIP() << "runs only as the child of PersistedFilesCrash";
    FakeEnvironment environment{fs::path(folder)};
    MemoryCredentialStore credentials;
    FakeDataProtection protection;
    FixedClock clock;
    Services services{.clock = &clock, .environment = &environment, .credentials = &credentials,
                      .data_protection = &protection, .legacy_passphrase = ""};
    // The parent waits for this line before it starts its delay, so the kill falls into the save
    // loop and not into process start-up.
    report("ready");
    // Starts from the number the parent passes, so later children go on with new names and do not
    // repeat those already reported.
    for (int i = std::atoi(std::getenv("DRAVIN_CRASH_CHILD_START"));; ++i) {
        std::string n = std::to_string(i);
        if (remember_account(services, "user" + n + "@mail.com"))
            report("account " + n);
        auto added = change_app_cache(services, [&](AppCache& cache) -> Result<void> {
            cache.pending_jobs.push_back(PendingJobRecord{.id = "job" + n, .kind = "install", .title = n});
            return {};
        });
        if (added)
            report("job " + n);
        auto settings = load_settings(services);
        if (settings) {
            settings->selected_device_udid = "udid" + n;
            if (save_settings(services, *settings))
                report("settings " + n);
        }
    }
}

struct ChildRun {
    pid_t pid = -1;
    int reports = -1;
};

ChildRun start_child(const fs::path& folder, int start)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // Complete before any pointers are taken, since envp points into these strings and growing the
    // vector could move them.
    std::vector<std::string> variables = {"DRAVIN_CRASH_CHILD_DIR=" + folder.string(),
                                          "DRAVIN_CRASH_CHILD_START=" + std::to_string(start)};
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    for (char** entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);
    // The link gives the path of the running test binary, so the child is the same build wherever
    // it was started from.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PersistedFilesCrashChild.SaveLoop";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Puts the pipe's write end at the fixed number that report() uses, whatever number pipe()
    // handed out.
    posix_spawn_file_actions_adddup2(&actions, fds[1], report_fd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    if (posix_spawn(&run.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With its own copy of the write end closed, the parent sees end of file as soon as the child
    // is dead. Otherwise read_rest would block for good.
    run.reports = fds[0];
    return run;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe; the rest stays
// there for read_rest. End of file gives an empty string, which the waiting loop takes as its end.
std::string read_line(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string read_rest(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

TEST(PersistedFilesCrash, KilledAtRandomMomentsKeepsEveryFinishedSave)
{
    ScratchFolder scratch;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 15000);
    // These records and the scratch folder last through all rounds, so each round also checks the
    // saves reported by earlier children.
    std::set<int> accounts, jobs;
    int settings_saved = -1;
    int next = 0;
    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChildRun child = start_child(scratch.path(), next);
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(read_line(child.reports), "ready");
        // On a loaded machine the random delays may all end before the loop finished one save;
        // the last round then waits for one, so that the final check is never vacuous.
        std::string before_kill;
        if (round == rounds - 1 && jobs.empty()) {
            for (std::string line; !(line = read_line(child.reports)).empty();) {
                before_kill += line + "\n";
                if (line.starts_with("job "))
                    break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        // Makes sure the signal ended the child. One that failed or exited by itself would have
        // tested nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own";
        // Lines already read while waiting come first, so no report is lost and the order is kept.
        std::istringstream lines(before_kill + read_rest(child.reports));
        ::close(child.reports);
        std::string what;
        int index;
        while (lines >> what >> index) {
            if (what == "account")
                accounts.insert(index);
            else if (what == "job")
                jobs.insert(index);
            else if (what == "settings")
                settings_saved = index;
            // If "account 7" was the last report, the next child starts at 8. A save 8 that
            // finished without being reported may then be repeated, which does no harm, because
            // the checks look only for presence in a set.
            next = std::max(next, index + 1);
        }

        auto cache_text = read_whole_file(scratch.path() / "data" / "cache.json");
        // A child killed before its first save may leave no file. Once an account has been
        // reported, the file must exist, and a file that exists must parse even if nothing was
        // reported.
        if (cache_text || !accounts.empty()) {
            ASSERT_TRUE(cache_text) << cache_text.error_text();
            auto cache = read_app_cache_text(*cache_text);
            ASSERT_TRUE(cache) << cache.error_text();
            std::set<std::string> stored_accounts, stored_jobs;
            for (const auto& account : cache->apple_accounts)
                stored_accounts.insert(account.email);
            for (const auto& job : cache->pending_jobs)
                stored_jobs.insert(job.id);
            for (int saved : accounts)
                ASSERT_TRUE(stored_accounts.contains("user" + std::to_string(saved) + "@mail.com")) << saved;
            for (int saved : jobs)
                ASSERT_TRUE(stored_jobs.contains("job" + std::to_string(saved))) << saved;
        }
        auto settings_text = read_whole_file(scratch.path() / "data" / "settings.json");
        if (settings_text || settings_saved >= 0) {
            ASSERT_TRUE(settings_text) << settings_text.error_text();
            auto document = parse_json_document(*settings_text);
            ASSERT_TRUE(document) << document.error_text();
            auto settings = read_app_settings_file(*document);
            ASSERT_TRUE(settings) << settings.error_text();
            ASSERT_TRUE(settings->selected_device_udid);
            // Skips the four letters of "udid", so "udid12" gives 12. The stored number may be
            // above the reported one, because a kill can fall between the save and its report, but
            // it may not be below it.
            EXPECT_GE(std::atoi(settings->selected_device_udid->c_str() + 4), settings_saved);
        }
        ASSERT_FALSE(fs::exists(scratch.path() / "data" / "cache.json.corrupt"));
    }
    EXPECT_FALSE(jobs.empty());
}

}  // namespace
}  // namespace dravin
