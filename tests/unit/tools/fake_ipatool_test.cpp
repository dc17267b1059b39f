// The scripted fake App Store client, driven through the real lookup, runner and parsers,
// speaking as the real client does with "--format json".

#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/stock_client_rules.h"
#include "runtime/runtime.h"
#include "shell/services.h"
#include "tools/download_progress.h"
#include "tools/ipa_files.h"
#include "tools/ipatool_commands.h"
#include "tools/ipatool_output.h"
#include "tools/tool_messages.h"
#include "tools/tool_paths.h"
#include "tools/tool_runner.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>

namespace dravin {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Does two things with a line: it updates the job's reported percentage if the line holds a
// figure, and it keeps the text for later checks.
class ProgressSink final : public ToolOutputSink {
public:
    asio::awaitable<void> handle_tool_output_line(JobProgressLink link, std::string line) override
    {
        // Lines without a figure, such as the client's JSON log, leave the last percentage as it
        // was.
        if (auto progress = parse_download_progress(line))
            store_reported_percent(*link.cells, progress->percent);
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        co_return;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Gives each test a new scratch home, downloads folder and tools folder, so scripts, call logs and
// downloaded files do not carry over between tests.
class FakeIpatool : public ::testing::Test {
protected:
    FakeIpatool() : runtime(2, 1), environment(scratch.path()), tools(environment.tools)
    {
        fs::create_directories(*environment.home);
        fs::create_directories(downloads());
        // The runner puts the tools folder in front of this value for the child process, and the
        // sign-in test compares the result literally.
        environment.path = "/usr/bin:/bin";
        services.environment = &environment;
        services.runtime = &runtime;
        services.tool_output = &sink;
        state = make_app_state(std::make_shared<JobChannel>(runtime.executor(), job_channel_capacity));
        tools.install_app_store_client();
    }

    // Goes through the real lookup and runner, then blocks until the tool has ended. The timeout
    // bounds a fake that hangs. Without a link, the run belongs to no job. The lookup check is an
    // EXPECT because ASSERT works only in functions that return void.
    ToolOutcome run(ToolArgs args, std::optional<JobProgressLink> link = std::nullopt)
    {
        auto paths = resolve_tool_paths(environment, ToolsNeeded::AppStoreClient);
        EXPECT_TRUE(paths.ok()) << paths.error_text();
        ToolRunRequest request{.path = paths->ipatool, .args = std::move(args), .timeout = 30s, .link = std::move(link)};
        return asio::co_spawn(runtime.executor(), run_tool(services, std::move(request)), asio::use_future).get();
    }

    fs::path downloads() const { return scratch.path() / "downloads"; }

    // Declared in the order they depend on each other: the scratch path feeds the environment,
    // whose tools folder feeds the fakes.
    testing::ScratchFolder scratch;
    Runtime runtime;
    FakeEnvironment environment;
    testing::FakeToolFolder tools;
    ProgressSink sink;
    Services services;
    AppState state;
};

TEST_F(FakeIpatool, SignInAndSecondFactor)
{
    // Both sign-in calls contain login, so the rule for --auth-code has to come first; behind the
    // login rule it would not be reached, and the second call would be asked for a code again.
    tools.script({{"ipatool",
                   {{{"when", {"--auth-code"}},
                     {"steps",
                      {{{"out", R"({"level":"info","name":"John Appleseed","email":"john@example.com","success":true,"time":"2026-07-10T23:08:22+02:00"})"},
                        {"write_file", "{home}/.ipatool/account"}, {"content", "{}"}}}}},
                    {{"when", {"login"}},
                     {"steps",
                      {{{"out", "{\"level\":\"info\",\"time\":\"2026-07-10T23:08:20+02:00\",\"message\":\"2FA code is required; run "
                                "the command again and supply a code using the `--auth-code` flag\"}"}}}}}}}});

    auto first = run(ipatool_login_args("key", "john@example.com", "pw", std::nullopt));
    ASSERT_TRUE(first.ok()) << "the client exits 0 when it wants a code";
    // As the exit code reports success, the need for a code can be learned only from the output.
    EXPECT_TRUE(mentions_two_factor(first.output));
    EXPECT_EQ(login_error_message(first.output, "pw"), two_factor_required_text);

    auto second = run(ipatool_login_args("key", "john@example.com", "pw", std::string("123456")));
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(mentions_two_factor(second.output));
    EXPECT_TRUE(fs::exists(*environment.home / ".ipatool/account")) << "the tool shares Dravin's profile folder";

    auto calls = tools.invocations();
    ASSERT_EQ(calls.size(), 2u);
    // Compares the whole argument list with what the builder produces, so nothing is lost or
    // reordered between the runner and the process.
    EXPECT_EQ(calls[1]["args"], json(ipatool_login_args("key", "john@example.com", "pw", std::string("123456"))));
    EXPECT_EQ(fs::path(calls[1]["cwd"].get<std::string>()), tools.path()) << "the tool runs in its own folder";
    EXPECT_EQ(calls[1]["path"], tools.path().string() + ":/usr/bin:/bin");
    // The struct keyword is required, because stat also names the function called on the next
    // line.
    struct stat info {};
    ASSERT_EQ(::stat(tools.log_path().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the argument log holds secrets";
}

TEST_F(FakeIpatool, FailureLineAndExitCode)
{
    tools.script({{"ipatool",
                   {{{"steps",
                      {{{"out", R"({"level":"error","error":"failed to get account: failed to get item: The specified item could not be found in the keyring","success":false,"time":"2026-07-10T23:08:22+02:00"})"}}}},
                     {"exit", 1}}}}});
    // One failed run is read in two ways: the failure carries the translated session text for the
    // user, while parse_auth_info still finds the client's own error in the kept output.
    auto outcome = run(ipatool_auth_info_args("key"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->exit_code, 1);
    EXPECT_TRUE(mentions_session_corrupt(failure_keyword_text(*outcome.failure)));
    EXPECT_TRUE(outcome.failure->text.starts_with("Сессия ipatool повреждена")) << outcome.failure->text;
    EXPECT_EQ(parse_auth_info(outcome.output).error_text(),
              "failed to get account: failed to get item: The specified item could not be found in the keyring");
}

TEST_F(FakeIpatool, ScriptedRetries)
{
    // Both rules match the same command. The first is used up after one run because of its times
    // value, so the second call moves on to the successful answer.
    tools.script({{"ipatool",
                   {{{"when", {"info"}}, {"times", 1}, {"steps", {{{"out", R"({"success":false,"error":"busy"})"}}}}, {"exit", 1}},
                    {{"when", {"info"}}, {"steps", {{{"out", R"({"success":true,"email":"a@b.c"})"}}}}}}}});
    EXPECT_FALSE(run(ipatool_auth_info_args("key")).ok());
    auto second = run(ipatool_auth_info_args("key"));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*parse_auth_info(second.output), "a@b.c");
}

TEST_F(FakeIpatool, VersionList)
{
    // The client also writes a log line to stderr. The parsed list must hold just the two
    // identifiers, as strings and in the order given.
    tools.script({{"ipatool",
                   {{{"when", {"list-versions"}},
                     {"steps",
                      {{{"err", "level=info msg=querying"}},
                       {{"out", R"({"level":"info","externalVersionIdentifiers":["812345678","823456789"],"bundleID":"com.x","success":true,"time":"2026-07-10T23:08:22+02:00"})"}}}}}}}});
    auto outcome = run(*ipatool_list_versions_args("key", "com.x", std::string("123")));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(parse_version_list(outcome.output), (std::vector<std::string>{"812345678", "823456789"}));
}

TEST_F(FakeIpatool, DownloadWithProgressWritesARealIpa)
{
    // The raw steps add no line end: each bar starts with a carriage return, as a terminal redraw
    // does, and only the last ends in a newline. {arg:-o} becomes the value passed after -o, here
    // the downloads folder, so the file lands where the search below looks.
    tools.script({{"ipatool",
                   {{{"when", {"download"}},
                     {"steps",
                      {{{"err_raw", "\rdownloading   0% |          | (0/26 MB, 0 B/s)"}},
                       {{"err_raw", "\rdownloading  45% |█████     | (12/26 MB, 3.2 MB/s)"}},
                       {{"write_ipa", "{arg:-o}/com.x_123_1.2.3.ipa"},
                        {"app", "X"},
                        {"format", "binary"},
                        {"info", {{"CFBundleIdentifier", "com.x"}, {"CFBundleShortVersionString", "1.2.3"}}}},
                       {{"err_raw", "\rdownloading 100% |██████████| (26/26 MB, 3.5 MB/s)\n"}},
                       {{"out", R"({"level":"info","output":"{arg:-o}/com.x_123_1.2.3.ipa","purchased":false,"success":true,"time":"2026-07-10T23:08:22+02:00"})"}}}}}}}});
    auto link = job_progress_link(services, state, "job", "download", 0, 85);
    auto outcome = run(ipatool_download_args("key", downloads().string(), "com.x", std::string("123"), true), link);
    ASSERT_TRUE(outcome.ok()) << outcome.failure->text;
    // Both streams reach the job; their lines keep their order within each stream.
    std::vector<std::string> bars, others;
    // The conditional yields a reference to one of the two vectors, so the line goes into the
    // vector itself and not into a copy.
    for (const auto& line : sink.lines)
        (line.starts_with("downloading") ? bars : others).push_back(line);
    // Three bars without their carriage returns show that the runner splits at those as well as at
    // newlines; otherwise the redraws would arrive as one long line.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[1], "downloading  45% |█████     | (12/26 MB, 3.2 MB/s)");
    // This is the client's own figure. It reaches 100 although the link was made with 0 and 85, so
    // the cell is not scaled to that range.
    EXPECT_EQ(link.cells->reported_percent.with([](double percent) { return percent; }), 100.0);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(is_tool_log_line(others[0]));

    // The file is found by bundle id and version id, and the reuse lookup must then settle on the
    // same file, which spares a second download.
    auto found = locate_ipa_for_bundle(downloads(), "com.x", std::string("123"));
    ASSERT_TRUE(found.ok()) << found.error_text();
    EXPECT_EQ(found->filename(), "com.x_123_1.2.3.ipa");
    EXPECT_EQ(find_reusable_ipa(downloads(), "com.x", std::string("123")), *found);
}

// The stand-in's releases, started as a desktop would start it by hand (the runner gives it no
// XDG folder): where 2.7 keeps its folder and what it answers to --version.
TEST_F(FakeIpatool, ReleasesKeepTheirFolderWhereTheyDo)
{
    // Handed to the tool as XDG_STATE_HOME, which is where release 2.7.0 is expected to take its
    // folder.
    const fs::path state_home = scratch.path() / "state";
    struct Case {
        const char* release;
        bool moves;
    };
    for (const Case& c : {Case{"2.3.1", false}, Case{"2.7.0", true}}) {
        SCOPED_TRACE(c.release);
        // Both places are cleared for each release, so a folder left by the first cannot pass for
        // the work of the second.
        fs::remove_all(state_home);
        fs::remove_all(*environment.home / ".ipatool");
        std::ofstream(tools.path() / "fake_tools.json")
            << json{{"ipatool", json::array({testing::auth_info_rule()})}, {"ipatool_version", c.release}}.dump();
        fs::create_directories(*environment.home / ".ipatool");
        // A marker file: finding it in the new place shows that the old content was moved, not
        // just that a new folder was made.
        std::ofstream(*environment.home / ".ipatool" / "cookies") << "jar";
        // HOME and XDG_STATE_HOME keep the tool inside the scratch folder, and the bus address
        // leads nowhere, so the desktop's session bus is out of its reach.
        std::string start = "env HOME=" + environment.home->string() + " XDG_STATE_HOME=" + state_home.string() +
                            " DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/none " + (tools.path() / "ipatool").string();
        fs::path answer = scratch.path() / "version.txt";
        ASSERT_EQ(std::system((start + " --version > " + answer.string()).c_str()), 0);
        std::ifstream printed(answer);
        std::string line;
        std::getline(printed, line);
        EXPECT_EQ(line, std::string("ipatool version ") + c.release);
        // Checked before the auth command runs, because that command is the one that makes 2.7.0
        // move the folder.
        EXPECT_TRUE(fs::exists(*environment.home / ".ipatool")) << "--version moves nothing";
        (void)std::system((start + " auth info --format json > /dev/null 2>&1").c_str());
        // For 2.7.0 the marker is in the new place and the old folder is gone; for 2.3.1 both are
        // the other way round.
        EXPECT_EQ(fs::exists(state_home / "ipatool" / "cookies"), c.moves);
        EXPECT_EQ(fs::exists(*environment.home / ".ipatool"), !c.moves);
    }
}

// From 2.3.0 a download left behind is resumed by appending, unchecked: the result is no IPA.
TEST_F(FakeIpatool, ADownloadLeftBehindIsResumedUnchecked)
{
    tools.script({{"ipatool", json::array({{{"when", {"download"}},
                                            {"steps", json::array({{{"download_ipa",
                                                                     {{"version", "1.0"},
                                                                      {"info", {{"CFBundleIdentifier", "com.x"}}}}}}})}}})}});
    // The name has to be the one the client would choose itself, version id 123 and version 1.0,
    // or the leftover would not be resumed.
    std::ofstream(downloads() / "123_1.0.ipa.tmp") << "an earlier run's bytes";
    auto resumed = run(ipatool_download_args("key", downloads().string(), "com.x", std::string("123"), false));
    ASSERT_FALSE(resumed.ok());
    // The failure shows in the client's output, and no finished IPA may appear under the final
    // name.
    EXPECT_NE(resumed.failure->clean_output.find("not a valid zip file"), std::string::npos);
    EXPECT_FALSE(fs::exists(downloads() / "123_1.0.ipa"));

    // Removing the leftover is all that changes between the two runs, so the success that follows
    // puts the failure down to it.
    fs::remove(downloads() / "123_1.0.ipa.tmp");
    auto fresh = run(ipatool_download_args("key", downloads().string(), "com.x", std::string("123"), false));
    ASSERT_TRUE(fresh.ok()) << fresh.failure->text;
    EXPECT_FALSE(fs::exists(downloads() / "123_1.0.ipa.tmp"));
    // The fresh download sits under its final name, and the reuse lookup finds it by the same ids.
    EXPECT_EQ(find_reusable_ipa(downloads(), "com.x", std::string("123")), downloads() / "123_1.0.ipa");
}

TEST_F(FakeIpatool, NoScriptForTheTool)
{
    // A tool without any rules exits with 99, which sets a forgotten script apart from the
    // failures scripted with code 1.
    tools.script(json::object());
    auto outcome = run({"whatever"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->exit_code, 99);
}

}  // namespace
}  // namespace dravin
