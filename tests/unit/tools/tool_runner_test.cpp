/*
 * Runs real shell scripts through run_tool and checks the collected output, the kind and wording
 * of failures, and which processes are left afterwards. run() blocks the test's thread while the
 * coroutine works on the fixture's runtime. A run linked to a job also hands its lines to the sink
 * and obeys that job's cancel flag; an unlinked run does neither. Many scripts write process ids
 * to scratch files, so that a test can wait for a start or look for survivors.
 */
#include "tools/tool_runner.h"

#include "tools/child_process.h"

#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/process_stat.h"
#include "runtime/runtime.h"
#include "shell/services.h"
#include "shell/settings_file.h"
#include "tools/output_lines.h"
#include "tools/tool_messages.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace dravin {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lines arrive on the runtime's threads while the test's thread reads them, so both sides take the
// mutex and snapshot() hands out a copy. The same index in both vectors belongs to the same line.
class RecordingSink final : public ToolOutputSink {
public:
    asio::awaitable<void> handle_tool_output_line(JobProgressLink link, std::string line) override
    {
        // Nothing is awaited while the lock is held. A coroutine may resume on another thread, and
        // a mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(mutex);
        job_ids.push_back(link.job_id);
        lines.push_back(std::move(line));
        co_return;
    }

    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> job_ids;
};

// A killed process is gone once the kernel has delivered the signal, a moment after kill().
bool gone_soon(int pid)
{
    // At most 200 waits of 10 ms, about 2 s. The check after the loop decides, so a process that
    // goes during the last wait still counts as gone.
    for (int i = 0; i < 200 && testing::process_alive(pid); ++i)
        std::this_thread::sleep_for(10ms);
    return !testing::process_alive(pid);
}

// Gives 0 while the file is missing or still empty, so callers can poll until the value is
// positive.
int read_pid(const fs::path& file)
{
    int pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

class ToolRunner : public ::testing::Test {
protected:
    ToolRunner() : runtime(2, 1), environment(scratch.path())
    {
        fs::create_directories(scratch.path() / "home");
        environment.path = "/usr/local/bin:/usr/bin:/bin";
        services.environment = &environment;
        services.runtime = &runtime;
        services.tool_output = &sink;
        state = make_app_state(std::make_shared<JobChannel>(runtime.executor(), job_channel_capacity));
    }

    ToolOutcome run(ToolRunRequest request)
    {
        // get() waits for the run to end and rethrows what the coroutine threw. That is also why
        // objects local to a test can be used by the run.
        return asio::co_spawn(runtime.executor(), run_tool(services, std::move(request)), asio::use_future).get();
    }

    // The tool is sh itself, so failure texts name "sh". Arguments appended after the script
    // become $0, $1 and so on inside it.
    static ToolRunRequest shell(std::string script, std::chrono::seconds timeout = 20s)
    {
        return ToolRunRequest{.path = "/bin/sh", .args = {"-c", std::move(script)}, .timeout = timeout};
    }

    std::string file(const char* name) const { return (scratch.path() / name).string(); }

    // Declared before the environment, which takes its path in the constructor, and so also
    // destroyed after it.
    testing::ScratchFolder scratch;
    Runtime runtime;
    FakeEnvironment environment;
    RecordingSink sink;
    Services services;
    AppState state;
};

TEST_F(ToolRunner, LinesAcrossReads)
{
    struct Case {
        const char* name;
        std::string script;
        std::string want;
    };
    // CR LF and LF both end a line, blank lines vanish, and the rest are joined by LF with none at
    // the end. The octal bytes 320 226 are the two halves of "Ж"; the pause puts them in separate
    // writes, so decoding each read on its own would spoil the letter. The byte 377 is never valid
    // in UTF-8 and comes out as U+FFFD, the bytes ef bf bd.
    const Case cases[] = {
        {"CR, CR LF, LF, unended last line", "printf 'a\\r\\nb\\nc'", "a\nb\nc"},
        {"only spaces and CR", "printf '   \\n\\r'", ""},
        {"a 5,000-byte line", "head -c 5000 /dev/zero | tr '\\000' x; echo", std::string(5000, 'x')},
        {"a character split across writes", "printf '\\320'; sleep 0.1; printf '\\226\\n'", "Ж"},
        {"invalid UTF-8", "printf 'x\\377y\\n'", "x\xef\xbf\xbdy"},
        {"standard error only", "echo err >&2", "err"},
        {"nothing", "exit 0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run(shell(c.script));
        ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
        EXPECT_EQ(outcome.output, c.want);
    }
}

TEST_F(ToolRunner, ExitCodes)
{
    auto failed = run(shell("echo hi; exit 3"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure->kind, ToolFailureKind::ExitCode);
    EXPECT_EQ(failed.failure->exit_code, 3);
    EXPECT_EQ(failed.failure->text,
              "sh завершился с ошибкой (код 3). Проверьте Apple ID, подключение iPhone и повторите попытку.");
    // The output is kept when the run fails, not only its failure.
    EXPECT_EQ(failed.output, "hi");

    // $$ is the shell's own process id, so it dies by signal 9 and has no exit code. The runner
    // reports it as shells do, 128 plus the signal: 137.
    auto killed = run(shell("kill -9 $$"));
    ASSERT_FALSE(killed.ok());
    EXPECT_EQ(killed.failure->exit_code, 128 + 9);
}

TEST_F(ToolRunner, StructuredFailureKeepsTheToolsWords)
{
    auto outcome = run(shell("printf '\\033[31mfailed to get account\\033[0m\\n'; exit 1"));
    ASSERT_FALSE(outcome.ok());
    // The colour codes around the words are gone here. The words then select a specific sentence
    // in place of the general one with the exit code, although the tool that ran was sh.
    EXPECT_EQ(outcome.failure->clean_output, "failed to get account");
    EXPECT_TRUE(outcome.failure->text.starts_with("Сессия ipatool повреждена")) << outcome.failure->text;
}

// The App Store client keeps its account in the Secret Service whenever a session bus answers;
// its runs alone get an address where none does, the device tools keep the desktop's bus.
TEST_F(ToolRunner, OnlyTheAppStoreClientLosesTheSessionBus)
{
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv below, which may change the memory that getenv pointed to. An unset
    // variable is remembered as such, so that it can be unset again at the end.
    std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    struct Case {
        const char* tool;
        const char* want;
    };
    // The address for the client lies below /dev/null, which is not a folder, so no socket can
    // exist there and connecting fails at once. The third case shows that the name must match in
    // full.
    const Case cases[] = {
        {"ipatool", "unix:path=/dev/null/dravin-no-session-bus"},
        {"idevicepair", "unix:path=/run/user/1000/bus"},
        {"ipatool-helper", "unix:path=/run/user/1000/bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // A link with the tool's name leads to the shell: the runner goes by the name in the path,
        // while the script prints the variables that the process really received.
        fs::path link = scratch.path() / "bin" / c.tool;
        fs::create_directories(link.parent_path());
        fs::create_symlink("/bin/sh", link);
        auto outcome = run(ToolRunRequest{.path = link.string(),
                                          .args = {"-c", "echo \"$DBUS_SESSION_BUS_ADDRESS $HOME\""},
                                          .timeout = 20s});
        ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
        EXPECT_EQ(outcome.output, std::string(c.want) + " " + (scratch.path() / "home").string());
    }
    if (kept)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(ToolRunner, StartFailures)
{
    auto plain_file = scratch.path() / "not-a-program";
    std::ofstream(plain_file) << "text";
    // Four ways to have nothing to run: no such file, a file without the execute bit, a folder,
    // and a bare name that no folder holds. All give the same kind and text.
    for (const std::string& path : {file("missing"), plain_file.string(), scratch.path().string(),
                                   std::string("dravin-no-such-tool")}) {
        SCOPED_TRACE(path);
        auto outcome = run({.path = path, .args = {}, .timeout = 5s});
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->kind, ToolFailureKind::StartFailed);
        EXPECT_EQ(outcome.failure->text, "Не удалось запустить вспомогательный компонент Dravin.");
    }
}

TEST_F(ToolRunner, TimeOutStopsTheTool)
{
    auto started = std::chrono::steady_clock::now();
    // exec replaces the shell with sleep under the same process id, so the id in the file is that
    // of the process that must be stopped.
    auto outcome = run(shell("echo $$ > " + file("pid") + "; exec sleep 30", 1s));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->kind, ToolFailureKind::TimedOut);
    EXPECT_EQ(outcome.failure->text, "sh не ответил вовремя (1 с). Проверьте подключение и повторите попытку.");
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 10s) << "the tool would have slept 30 s";
    EXPECT_TRUE(gone_soon(read_pid(file("pid"))));
}

TEST_F(ToolRunner, CancelKillsTheToolAndWhatItStarted)
{
    CancelFlag flag = register_cancel_flag(state, "job-1");
    // Cancel once the tool has surely started, however slowly a loaded machine starts it.
    std::thread canceller([this, flag] {
        // Gives up waiting after about 10 s and cancels anyway, so a tool that never starts cannot
        // leave this thread looping.
        for (int i = 0; i < 1000 && read_pid(file("pid")) <= 0; ++i)
            std::this_thread::sleep_for(10ms);
        flag->store(true);
    });
    // The shell writes the grandchild's id before its own. The canceller waits for the second
    // file, so both ids are known by the time it cancels. The final wait keeps the shell alive
    // until then.
    auto request = shell("sleep 30 & echo $! > " + file("grandchild") + "; echo $$ > " + file("pid") + "; wait", 60s);
    request.link = job_progress_link(services, state, "job-1", "download", 0, 85);
    auto started = std::chrono::steady_clock::now();
    auto outcome = run(request);
    auto elapsed = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole program.
    canceller.join();

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->kind, ToolFailureKind::Cancelled);
    EXPECT_EQ(outcome.failure->text, "Загрузка отменена");
    EXPECT_LT(elapsed, 10s);
    EXPECT_TRUE(gone_soon(read_pid(file("pid"))));
    // The grandchild is not a child of the runner, so stopping the shell alone would leave it
    // sleeping for 30 s.
    EXPECT_TRUE(gone_soon(read_pid(file("grandchild"))));
}

TEST_F(ToolRunner, CancelledBeforeTheFirstPoll)
{
    register_cancel_flag(state, "job-2")->store(true);
    auto request = shell("echo $$ > " + file("pid") + "; echo line; exec sleep 30", 60s);
    request.link = job_progress_link(services, state, "job-2", "install", 85, 100);
    auto outcome = run(request);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->text, "Загрузка отменена");
    // Whether "line" got through before the cancel was noticed is left open. Only the time after
    // the answer counts: 300 ms later the sink must hold the same lines.
    auto lines_at_return = sink.snapshot();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink.snapshot(), lines_at_return) << "no line reaches the job after the run answered";
}

TEST_F(ToolRunner, UnlinkedRunIgnoresCancelFlags)
{
    // The flag is set, but the request below has no link that ties it to this job.
    register_cancel_flag(state, "job-3")->store(true);
    EXPECT_TRUE(run(shell("echo ok")).ok());
    EXPECT_TRUE(sink.snapshot().empty()) << "an unlinked run hands no line to a job";
}

TEST_F(ToolRunner, RunDroppedByItsCallerKillsTheTool)
{
    using namespace asio::experimental::awaitable_operators;
    // The caller gives up once the tool has surely started (its pid is written), however
    // slowly a loaded machine starts it.
    auto pid_written = [this]() -> asio::awaitable<void> {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        for (int i = 0; i < 1000 && read_pid(file("pid")) <= 0; ++i) {
            tick.expires_after(10ms);
            co_await tick.async_wait(asio::use_awaitable);
        }
    };
    // A coroutine lambda reaches its captures through the closure object, so both closures must
    // outlive the run. They do, because get() below waits for it.
    auto caller = [this, &pid_written]() -> asio::awaitable<bool> {
        // The operator || cancels the slower side once the other finishes and tells by index which
        // one won. Index 1 means that the pid was written first, so the run was dropped and did
        // not end by itself.
        auto first = co_await (run_tool(services, shell("echo $$ > " + file("pid") + "; exec sleep 30", 60s)) ||
                               pid_written());
        co_return first.index() == 1;
    };
    EXPECT_TRUE(asio::co_spawn(runtime.executor(), caller(), asio::use_future).get());
    EXPECT_TRUE(gone_soon(read_pid(file("pid"))));
}

TEST_F(ToolRunner, GrandchildHoldingTheOutputDoesNotHoldTheRun)
{
    auto started = std::chrono::steady_clock::now();
    // The shell exits at once, but the sleep in the background inherited its output, so the pipe
    // does not reach its end. Waiting for the end of the output alone would take 30 s.
    auto outcome = run(shell("sleep 30 & echo $! > " + file("grandchild") + "; echo done"));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
    EXPECT_EQ(outcome.output, "done");
    EXPECT_LT(elapsed, 3s) << "the group is killed after the short grace, not after the long bound";
    EXPECT_TRUE(gone_soon(read_pid(file("grandchild")))) << "nothing is left running";
}

TEST_F(ToolRunner, AProcessThatLeftTheGroupCannotHoldTheRunForever)
{
    // setsid moves the sleep into a session and process group of its own, so a kill of the tool's
    // group misses it while it still holds the pipe open. The run has to stop waiting for the pipe
    // at some point.
    auto outcome = run(shell("setsid sleep 30 & echo $! > " + file("detached") + "; echo done"));
    int detached = read_pid(file("detached"));
    ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
    EXPECT_EQ(outcome.output, "done");
    // The runner did not stop this process, so the test does. The check on the id matters: kill
    // with 0 would signal the test's own process group.
    if (detached > 0)
        ::kill(detached, SIGKILL);
}

// Sleeps on every line as a slow job handler might (the job table's lock, an event).
class SlowSink final : public ToolOutputSink {
public:
    asio::awaitable<void> handle_tool_output_line(JobProgressLink, std::string line) override
    {
        // The pause outlasts the 0.1 s in the script, so the tool has normally exited before the
        // first line is dealt with. It comes before the lock, which is thus not held while the
        // coroutine is suspended.
        asio::steady_timer pause(co_await asio::this_coro::executor, 600ms);
        co_await pause.async_wait(asio::use_awaitable);
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(ToolRunner, ASlowHandlerStillGetsTheLastLines)
{
    // The last line is written while the handler still sleeps on the first, and the tool
    // ends at once: the line waits in the pipe until the handler is ready for it.
    SlowSink slow;
    services.tool_output = &slow;
    auto request = shell("echo 'Installing'; sleep 0.1; echo 'Install: Complete'; echo 'log line' >&2");
    request.link = job_progress_link(services, state, "job-9", "install", 0, 100);
    auto outcome = run(request);
    ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
    EXPECT_NE(outcome.output.find("Install: Complete"), std::string::npos) << outcome.output;
    std::lock_guard lock(slow.mutex);
    // Two lines come from standard output and one from standard error. The two pipes share no
    // order, so the count and a search are checked, not positions.
    EXPECT_EQ(slow.lines.size(), 3u);
    EXPECT_NE(std::find(slow.lines.begin(), slow.lines.end(), "Install: Complete"), slow.lines.end());
}

TEST(ToolPipes, APipeThatCannotBeWatchedIsNone)
{
    // This context is never run, so the answers about writers below do not depend on a finished
    // asynchronous read.
    asio::io_context context;
    EXPECT_FALSE(adopt_pipe(context.get_executor(), -1));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto pipe = adopt_pipe(context.get_executor(), ends[0]);
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(pipe_writers_gone(*pipe)) << "a writer is still there";
    ::close(ends[1]);
    // The test held the only write end, so closing it leaves the pipe without writers.
    EXPECT_TRUE(pipe_writers_gone(*pipe));
}

TEST(ToolPipes, MissingPipeTextsAsWorded)
{
    EXPECT_STREQ(tool_no_output_text, "Не удалось получить ответ вспомогательного компонента.");
    EXPECT_STREQ(tool_no_log_text, "Не удалось получить журнал вспомогательного компонента.");
    EXPECT_STRNE(tool_no_output_text, tool_start_failed_text);
}

TEST_F(ToolRunner, LinkedRunHandsEveryLineToTheJob)
{
    // The pauses keep the lines of the two pipes in a known order. Each CR ends a line, so a
    // progress display that redraws itself gives "45%" and "46%" as two lines, with the leading
    // space removed.
    auto request = shell("echo one; sleep 0.05; echo two >&2; sleep 0.05; printf '\\r 45%%\\r 46%%'; echo; echo three");
    request.link = job_progress_link(services, state, "job-4", "download", 0, 85);
    auto outcome = run(request);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.output, "one\ntwo\n45%\n46%\nthree");
    EXPECT_EQ(sink.snapshot(), (std::vector<std::string>{"one", "two", "45%", "46%", "three"}));
    EXPECT_EQ(sink.job_ids.front(), "job-4");
}

TEST_F(ToolRunner, RunawayOutputIsCut)
{
    // 20,000,000 bytes without a line end, then one more line. The output stops at the limit and
    // ends with the marker, so "tail" is not in it. The runner still has to drain the pipe, or the
    // script would block on a full one and not exit with 0.
    auto outcome = run(shell("head -c 20000000 /dev/zero | tr '\\000' a; echo; echo tail"));
    ASSERT_TRUE(outcome.ok());
    // The 1 is for the line break between the cut text and the marker.
    EXPECT_LE(outcome.output.size(), tool_output_limit + 1 + std::string(tool_output_cut_marker).size());
    EXPECT_TRUE(outcome.output.ends_with(tool_output_cut_marker));
}

TEST_F(ToolRunner, SecretsNeverReachTheFailureText)
{
    // The switch is global. The destructor turns it off even when an ASSERT leaves the test early,
    // so later tests do not get detailed texts.
    struct DetailedErrorsOn {
        DetailedErrorsOn() { detailed_errors_switch = true; }
        ~DetailedErrorsOn() { detailed_errors_switch = false; }
    } detailed;
    // sh -c SCRIPT $0 $1 $2 $3: the passphrase is $2, the password $3.
    auto request = shell("echo \"key=$2 password=$3\"; exit 1");
    request.args.insert(request.args.end(), {"sh", "--keychain-passphrase", "SECRETKEY", "hunter2"});
    // Only the password is listed. The passphrase must be masked because it follows its option in
    // the arguments.
    request.secrets = {"hunter2"};
    auto outcome = run(request);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.output, "key=SECRETKEY password=hunter2") << "callers still read the output as printed";
    for (const auto& text : {outcome.failure->text, outcome.failure->clean_output}) {
        EXPECT_EQ(text.find("SECRETKEY"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    EXPECT_EQ(outcome.failure->text,
              "sh завершился с ошибкой (код 1).\n\nПодробный лог:\nkey=******** password=********");
}

TEST_F(ToolRunner, AShortSecretLeavesTheFixedSentenceAlone)
{
    struct Case {
        const char* name;
        bool detailed;
        std::string script;
        std::string want;
        std::string want_clean;
    };
    const std::string store = store_account_not_ready_text;  // says "Apple ID" four times
    // The secret here is "Apple", a word that the fixed sentences use too. Masking must therefore
    // touch only the tool's words, before they are joined to the sentence. In the second case the
    // colour code goes first, so "Ap", code, "ple" becomes "Apple" and is then masked.
    const Case cases[] = {
        {"generic text", false, "echo boom; exit 1",
         "sh завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.", "boom"},
        {"store text with the log; a colour code inside the secret", true,
         "printf 'storefront () Ap\\033[0mple\\n'; exit 1", store + "\n\nПодробный лог:\nstorefront () ********",
         "storefront () ********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detailed_errors_switch = c.detailed;
        auto request = shell(c.script);
        request.args.insert(request.args.end(), {"sh", "--keychain-passphrase", "Apple"});
        auto outcome = run(request);
        // Turned off before the ASSERT, which could otherwise leave it on for the tests that
        // follow.
        detailed_errors_switch = false;
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure->text, c.want);
        EXPECT_EQ(outcome.failure->clean_output, c.want_clean);
    }
}

TEST_F(ToolRunner, LinesHandedToTheJobAreMaskedAsFailureTextsAre)
{
    // sh -c SCRIPT $0 $1 $2 $3: the passphrase is $2, the password $3.
    auto request = shell("echo \"key=$2 password=$3\"; printf 'joined SECRET\\033[0mKEY\\n' >&2;"
                         " printf '\\033[32mplain\\033[0m\\n'");
    request.args.insert(request.args.end(), {"sh", "--keychain-passphrase", "SECRETKEY", "hunter2"});
    request.secrets = {"hunter2"};
    request.link = job_progress_link(services, state, "job-5", "download", 0, 85);
    auto outcome = run(request);
    ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
    auto lines = sink.snapshot();
    // Lines from the two pipes can arrive in either order. Sorted by bytes, the line that starts
    // with the escape character 1b comes first.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\x1b[32mplain\x1b[0m",               // nothing to mask: colour codes kept
                         "joined ********",                    // a secret split by a colour code
                         "key=******** password=********",
                     }));
    EXPECT_NE(outcome.output.find("key=SECRETKEY password=hunter2"), std::string::npos)
        << "callers still read the output as printed";
}

}  // namespace
}  // namespace dravin
