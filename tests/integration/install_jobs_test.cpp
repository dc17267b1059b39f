// Install jobs through dravin-headless, as the page drives them, with scripted device tools
// (and the scripted App Store client where a case needs one).

#include "fakes/fake_tools.h"
#include "fakes/ipa_builder.h"
#include "integration/device_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answers;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::LiveHeadless;
using testing::request;

// The exact text a job's error must carry when the tool reports no iPhone. The unplug test and the
// "no iPhone" case compare it in full, so a change of wording in the program has to be repeated
// here.
constexpr const char* device_text =
    "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";

// Makes one output step per text and keeps their order, so {"a", "b"} becomes [{"out": "a"},
// {"out": "b"}] in the form a rule's "steps" takes.
json out_lines(std::initializer_list<const char*> texts)
{
    // Starts as an array because a default json is null, and an empty list would then be returned
    // as null instead of [].
    json steps = json::array();
    for (const char* text : texts)
        steps.push_back({{"out", text}});
    return steps;
}

// The progress events of a run, as "phase percent status message".
std::vector<std::string> progress_lines(const std::vector<std::string>& lines, const std::string& job_id)
{
    std::vector<std::string> found;
    for (const auto& line : lines) {
        auto value = json::parse(line, nullptr, false);
        // The parse above returns a discarded value for a line that is not JSON instead of
        // throwing. That has to be tested first, because value() throws on anything but an object.
        if (value.is_discarded() || value.value("event", "") != "install-progress")
            continue;
        const auto& p = value["payload"];
        if (p["job_id"] != job_id)
            continue;
        // The cast cuts the fraction off rather than rounding, so 59.9 reads as 59. The expected
        // lines in the tests below depend on that.
        found.push_back(p["phase"].get<std::string>() + " " + std::to_string(static_cast<int>(p["percent"].get<double>())) +
                        " " + p["status"].get<std::string>() + " " + p["message"].get<std::string>());
    }
    return found;
}

// A missing or unparsable file gives a discarded value, not an exception, so a caller that may run
// before the file exists has to check for it before indexing the result.
json read_json(const fs::path& path)
{
    std::ifstream file(path);
    return json::parse(file, nullptr, false);
}

// Google Test builds a new fixture for each test, so the data folder, scripts and recorded calls
// are not shared between tests. Within one test they last across several runs of the program,
// which the resume test needs.
class InstallJobs : public ::testing::Test {
protected:
    InstallJobs() : tools_(harness_.tools_dir())
    {
        tools_.install_app_store_client();
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            tools_.install(tool);
        ipa_ = harness_.root() / "Game.ipa";
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(testing::write_zip(ipa_, testing::app_ipa("Game", {{"CFBundleIdentifier", "com.example.game"}})));
    }

    json cache() const { return read_json(harness_.data_dir() / "cache.json"); }
    // Counts real install calls over all runs of the test so far. Only the subcommand form
    // matches: ["install", path] adds 1, while ["-h"] and the option form starting with "-i" add
    // 0.
    std::size_t installs() const
    {
        std::size_t count = 0;
        for (const auto& call : tools_.invocations())
            count += call["program"] == "ideviceinstaller" && call["args"].size() == 2 && call["args"][0] == "install";
        return count;
    }

    // A local install whose ideviceinstaller of `release` runs `step`: it must end failed, in
    // the progress and the history; answers the error its last progress event carries.
    std::string failed_local_install_error(std::string_view release, json step)
    {
        // Release 1.1.1 is scripted with the option syntax: it answers "-h" with a usage text
        // listing options and installs with "-i". Any other release gets only the "install"
        // subcommand, so a program that picked the wrong syntax would match no install rule.
        const bool options = release == "1.1.1";
        json rules = json::array();
        if (options)
            rules.push_back({{"when", {"-h"}}, {"steps", out_lines({"Usage: ideviceinstaller OPTIONS", "  -l, --list-apps"})}});
        // Names the same bundle id as the IPA written in the constructor. The step is a by-value
        // copy, so the caller's json stays as it was.
        step["bundle"] = "com.example.game";
        rules.push_back({{"when", {options ? "-i" : "install"}}, {"steps", json::array({step})}});
        tools_.script({{"ideviceinstaller", rules}, {"ideviceinstaller_version", std::string(release)}});
        // The helper is called repeatedly within one test. Without this removal the history would
        // still hold earlier jobs, and the first entry checked below could belong to one of them.
        fs::remove(harness_.data_dir() / "cache.json");

        auto run = harness_.run({request(1, "enqueue_local_install", {{"path", ipa_.string()}})});
        std::string id = answers(run)[1]["value"];
        auto progress = progress_lines(run.lines, id);
        // A function that returns a string cannot use ASSERT, so the emptiness check is made
        // twice: once to report it and once to keep back() off an empty vector.
        EXPECT_FALSE(progress.empty());
        if (!progress.empty()) {
            EXPECT_EQ(progress.back(), "install 0 failed Установка не выполнена");
        }
        // Overwritten by each matching event, so after the loop it holds the last one of this job.
        json final_event;
        for (const auto& line : run.lines) {
            auto value = json::parse(line, nullptr, false);
            if (value.value("event", "") == "install-progress" && value["payload"]["job_id"] == id)
                final_event = value["payload"];
        }
        EXPECT_EQ(cache()["action_history"][0]["status"], "failed");
        // An event without an error gives this marker, which matches no expected text, so the
        // caller's comparison fails and shows why.
        return final_event.value("error", "<no error>");
    }

    // Must stay declared before tools_: members are built in declaration order, and tools_ is
    // constructed from this harness's tools folder.
    HeadlessHarness harness_;
    FakeToolFolder tools_;
    fs::path ipa_;
};

TEST_F(InstallJobs, LocalInstallOfAnIpaFixture)
{
    // Two lines carry a figure and two do not. The figures are expected slightly lowered, 5 as 4
    // and 60 as 59, which fits a scale ending at 99: 60 * 0.99 = 59.4, cut to 59. The 100 is left
    // to the job's own final event.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}},
                      {"steps", out_lines({"Copying 'Game.ipa' to device... DONE.",
                                           "Install: CreatingStagingDirectory (5%)",
                                           "Install: InstallingApplication (60%)", "Install: Complete"})}}}}});
    auto run = harness_.run({request(1, "enqueue_local_install", {{"path", ipa_.string()}})});
    ASSERT_EQ(run.exit_code, 0);
    auto by_id = answers(run);
    ASSERT_TRUE(by_id[1]["ok"].get<bool>()) << by_id[1].dump();
    std::string id = by_id[1]["value"];
    auto progress = progress_lines(run.lines, id);
    // Stops here on a short list, since front() and back() below need at least one element.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), "install 0 running Установка локального IPA");
    EXPECT_EQ(progress.back(), "complete 100 done Установка завершена");
    // The tool's lines move the job between 0 and 99: a plain line is the message at least
    // at 1 %, a percent figure moves the percent, a later plain line keeps it.
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "install 0 running Установка локального IPA",
                            "install 1 running Copying 'Game.ipa' to device... DONE.",
                            "install 4 running Установка на iPhone",
                            "install 59 running Установка на iPhone",
                            "install 59 running Install: Complete",
                            "complete 100 done Установка завершена",
                        }));
    // Read after the program has exited. A finished job must have left pending_jobs and become a
    // single history entry under the id it was queued with, titled by the file name and not the
    // full path.
    auto stored = cache();
    EXPECT_TRUE(stored["pending_jobs"].empty());
    ASSERT_EQ(stored["action_history"].size(), 1u);
    EXPECT_EQ(stored["action_history"][0]["id"], id);
    EXPECT_EQ(stored["action_history"][0]["status"], "done");
    EXPECT_EQ(stored["action_history"][0]["title"], "Game.ipa");
}

TEST_F(InstallJobs, UnpluggedDuringInstallEndsFailed)
{
    // The tool exits 0 here, so the exit code alone would look like success. The job has to be
    // failed by the line on stderr and the absence of "Install: Complete".
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}},
                      {"steps", json::array({{{"out", "Install: CreatingStagingDirectory (5%)"}},
                                             {{"err", "ideviceinstaller: Device removed"}}})},
                      {"exit", 0}}}}});
    auto run = harness_.run({request(1, "enqueue_local_install", {{"path", ipa_.string()}}),
                             request(2, "list_install_jobs")});
    std::string id = answers(run)[1]["value"];
    auto last = progress_lines(run.lines, id).back();
    // The percent falls back to 0 on failure, although the tool had already reported 5%.
    EXPECT_EQ(last, "install 0 failed Установка не выполнена");
    auto stored = cache();
    EXPECT_EQ(stored["action_history"][0]["status"], "failed");
    // The failure text is the no-device text.
    bool seen = false;
    for (const auto& line : run.lines) {
        auto value = json::parse(line, nullptr, false);
        // Assigned rather than or-ed, so if several failed events arrive the last one decides the
        // result.
        if (value.value("event", "") == "install-progress" && value["payload"]["status"] == "failed")
            seen = value["payload"]["error"] == device_text;
    }
    EXPECT_TRUE(seen);
}

// Debian 12's ideviceinstaller 1.1.1 exits 0 when the copy to the iPhone fails; without
// "Install: Complete" the job fails, and says why. 1.2.0 fails the same copy with exit 1
// and reads the same.
TEST_F(InstallJobs, ALocalInstallWhoseCopyFailsWithExitZeroEndsFailed)
{
    const std::string copy_failed =
        "Не удалось скопировать приложение на iPhone. Переподключите iPhone и повторите установку.";
    struct Case {
        const char* release;
        const char* how;
    };
    // The older release is tried with three ways for the copy to fail, the newer with one. All
    // four must end in the same text.
    const Case cases[] = {{"1.1.1", "open"}, {"1.1.1", "write"}, {"1.1.1", "short"}, {"1.2.0", "open"}};
    for (const auto& c : cases) {
        // The checks inside the helper report the same lines for every case, so the trace is what
        // tells which release and case failed.
        SCOPED_TRACE(std::string(c.release) + " " + c.how);
        EXPECT_EQ(failed_local_install_error(c.release, {{"copy_fails", c.how}}), copy_failed);
    }
}

// The iPhone refuses a side-loaded IPA: both releases print its named error (1.1.1 then exits
// 0, 1.2.0 exits 128), and the job tells the refusal, also when the iPhone's description
// says "not found". Without an iPhone the tool names no error and the job says so.
TEST_F(InstallJobs, AnIphonesRefusalIsToldAsARefusalWithEitherRelease)
{
    const std::string refused =
        "iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку.";
    // Put into two of the descriptions, so the refusal has to be recognised with a long device
    // path in the middle of the message.
    const std::string staging =
        "/var/installd/Library/Caches/com.apple.mobile.installd.staging/temp.0qqLXF/extracted/Payload/Game.app";
    struct Case {
        const char* name;
        json step;
        // The complete error text expected, the same for both releases.
        std::string want;
    };
    // The three refusals differ in error name, code and description but share one answer. The last
    // case has only a stderr line and exit code 255, with no named error, and must give the
    // no-device text.
    const Case cases[] = {
        {"provisioning profile",
         {{"refuses",
           {{"error", "ApplicationVerificationFailed"},
            {"code", "0xe8008015"},
            {"description", "A valid provisioning profile for this executable was not found."}}}},
         refused},
        {"signature",
         {{"refuses",
           {{"error", "ApplicationVerificationFailed"},
            {"code", "0xe8008018"},
            {"description", "Failed to verify code signature of " + staging +
                                " : 0xe8008018 (The identity used to sign the executable is no longer valid.)"}}}},
         refused},
        {"device OS",
         {{"refuses",
           {{"error", "DeviceOSVersionTooLow"},
            {"code", "0xe800007e"},
            {"description", "The system version is lower than the minimum OS version specified for bundle at " +
                                staging + ". Have 15.8; need 17.0"},
            {"at", "PreflightingApplication"}}}},
         refused},
        {"no iPhone", {{"err", "No device found."}, {"exit", 255}}, device_text},
    };
    // Four cases with two releases make eight runs, each with its own script and an empty history.
    for (const char* release : {"1.1.1", "1.2.0"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(release) + " " + c.name);
            EXPECT_EQ(failed_local_install_error(release, c.step), c.want);
        }
    }
}

// Neither file is created. The .txt path is still answered with the extension message and not the
// missing-file one, so the extension is judged first. A bundle_id of three spaces counts as
// absent.
TEST_F(InstallJobs, BadInputChangesNothing)
{
    auto run = harness_.run({
        request(1, "enqueue_local_install", {{"path", (harness_.root() / "none.ipa").string()}}),
        request(2, "enqueue_local_install", {{"path", (harness_.root() / "notes.txt").string()}}),
        request(3, "enqueue_catalog_install",
                {{"input", {{"title", "App"}, {"bundle_id", "   "}, {"in_store", true}}}}),
        request(4, "cancel_install_job", {{"jobId", "nope"}}),
        request(5, "retry_install_job", {{"jobId", "nope"}}),
        request(6, "list_install_jobs"),
    });
    auto by_id = answers(run);
    EXPECT_EQ(by_id[1]["error"], "Выбранный IPA не существует");
    EXPECT_EQ(by_id[2]["error"], "Выберите файл с расширением .ipa");
    EXPECT_EQ(by_id[3]["error"], "В каталоге отсутствует bundle_id");
    EXPECT_EQ(by_id[4]["error"], "Задача не найдена");
    EXPECT_EQ(by_id[5]["error"], "Задача не найдена");
    // Asked last in the same session, so it shows that none of the five refused requests left a
    // job behind.
    EXPECT_EQ(by_id[6]["value"], json::array());
    // The file may not have been written at all. The existence test comes first so that cache() is
    // not indexed when there is nothing to read.
    EXPECT_FALSE(fs::exists(harness_.data_dir() / "cache.json") && !cache()["pending_jobs"].empty());
}

// The rule with "times" 1 serves the first install, which fails after 1.5 seconds. Any later
// install falls through to the second rule and succeeds, which is what lets the retry finish.
TEST_F(InstallJobs, CancelOfAQueuedJobAndARetryOfAFailedOne)
{
    // The first install fails and holds the queue long enough to cancel the second job.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}}, {"times", 1},
                      {"steps", json::array({{{"sleep_ms", 1500}}, {{"err", "ERROR: Install failed. Got error \"ApplicationVerificationFailed\""}}})},
                      {"exit", 1}},
                     {{"when", {"install"}}, {"steps", out_lines({"Install: Complete"})}}}}});
    // Keeps the program running between requests, which the cancel and the retry need because they
    // must arrive while jobs are in a known state.
    LiveHeadless live(harness_);
    // One after the other, so the jobs enter the channel in this order.
    live.send(request(1, "enqueue_local_install", {{"path", ipa_.string()}}));
    auto first = live.wait_answer(1);
    live.send(request(2, "enqueue_local_install", {{"path", ipa_.string()}}));
    auto second = live.wait_answer(2);
    ASSERT_TRUE(first && second);
    std::string failing = (*first)["value"];
    std::string queued = (*second)["value"];
    // Once the first job is in its install phase it occupies the queue, so the second is certainly
    // still waiting when the cancel is sent.
    ASSERT_TRUE(live.wait_progress(failing, "phase", "install"));
    live.send(request(3, "cancel_install_job", {{"jobId", queued}}));
    auto cancelled = live.wait_answer(3);
    ASSERT_TRUE(cancelled && (*cancelled)["ok"].get<bool>()) << cancelled->dump();
    // The retry is meant for a failed job, so it is sent only after the failure has been reported.
    ASSERT_TRUE(live.wait_progress(failing, "status", "failed"));
    live.send(request(4, "retry_install_job", {{"jobId", failing}}));
    // Sent without waiting for the answer to the first retry, so the two meet while the job may be
    // queued or running again. Only the arrival of both answers is checked, not what they say.
    live.send(request(5, "retry_install_job", {{"jobId", failing}}));
    ASSERT_TRUE(live.wait_answer(4));
    ASSERT_TRUE(live.wait_answer(5));
    ASSERT_TRUE(live.wait_progress(failing, "status", "done"));
    EXPECT_EQ(live.finish(), 0);

    auto lines = live.lines();
    auto queued_progress = progress_lines(lines, queued);
    // The full list is compared, so any "install" line for this job would show that it had started
    // despite the cancel.
    EXPECT_EQ(queued_progress, (std::vector<std::string>{"cancelled 0 cancelled Установка отменена",
                                                         "cancelled 0 cancelled Установка отменена"}));
    // The double retry queued once: one failed run and one good run.
    EXPECT_EQ(installs(), 2u);
    auto stored = cache();
    EXPECT_TRUE(stored["pending_jobs"].empty());
    // Keyed by job id so the checks do not depend on the order of the history entries.
    std::map<std::string, std::string> history;
    for (const auto& entry : stored["action_history"])
        history[entry["id"]] = entry["status"];
    EXPECT_EQ(history[failing], "done");
    EXPECT_EQ(history[queued], "cancelled");
}

// The first rule reports 5% and then sleeps 30 seconds, leaving ample time to kill the program in
// the middle. Its single use is spent by that run, so the resumed install matches the second rule
// and completes.
TEST_F(InstallJobs, KilledWithAJobRunningResumesItOnceAtTheNextStart)
{
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}}, {"times", 1},
                      {"steps", json::array({{{"out", "Install: CreatingStagingDirectory (5%)"}}, {{"sleep_ms", 30000}}})}},
                     {{"when", {"install"}}, {"steps", out_lines({"Install: Complete"})}}}}});
    std::string id;
    {
        // The block ends the live session before the next run opens the same data folder.
        LiveHeadless live(harness_);
        live.send(request(1, "enqueue_local_install", {{"path", ipa_.string()}}));
        auto answer = live.wait_answer(1);
        ASSERT_TRUE(answer);
        id = (*answer)["value"];
        // Waits for the tool's figure to show up as progress, which proves that the install has
        // really begun before the kill.
        ASSERT_TRUE(live.wait_for([&](const json& v) {
            // The install step's figure, worded as the install it is.
            return v.value("event", "") == "install-progress" && v["payload"]["message"] == "Установка на iPhone";
        }));
        live.kill();
    }
    // A killed program cannot tidy up, so the job must have been stored as pending before it
    // finished.
    ASSERT_EQ(cache()["pending_jobs"].size(), 1u);

    // Nothing here asks for an install. The job has to restart from the stored list alone, and
    // under its old id, by which the progress is filtered below.
    auto run = harness_.run({request(1, "list_install_jobs")});
    ASSERT_EQ(run.exit_code, 0);
    auto progress = progress_lines(run.lines, id);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "complete 100 done Установка завершена");
    auto stored = cache();
    EXPECT_TRUE(stored["pending_jobs"].empty());
    ASSERT_EQ(stored["action_history"].size(), 1u);
    EXPECT_EQ(stored["action_history"][0]["id"], id);

    // Resumed once: a third start has nothing to run.
    auto again = harness_.run({request(1, "list_install_jobs")});
    EXPECT_EQ(answers(again)[1]["value"], json::array());
    // One call from the killed run and one from the resumed run. A third would mean the last start
    // had repeated the finished job.
    EXPECT_EQ(installs(), 2u);
}

}  // namespace
}  // namespace dravin
