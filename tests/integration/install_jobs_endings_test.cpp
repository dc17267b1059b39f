// How install jobs end, through dravin-headless: the save before the final event (a kill or
// a history request right after it finds the job ended), a cancel racing the last step, a
// cancel that kills a running linked tool, and the open-folder job's endings.

#include "fakes/fake_tools.h"
#include "fakes/ipa_builder.h"
#include "fakes/keyring_session.h"
#include "integration/device_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answers;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::LiveHeadless;
using testing::request;

// The job's install-progress payloads, in order.
std::vector<json> progress_of(const std::vector<std::string>& lines, const std::string& job_id)
{
    std::vector<json> found;
    for (const auto& line : lines) {
        auto value = json::parse(line, nullptr, false);
        // The discarded check comes first because value() throws on anything but an object.
        // Answers to requests carry no event, get the empty default and are passed over.
        if (!value.is_discarded() && value.value("event", "") == "install-progress" &&
            value["payload"]["job_id"] == job_id)
            found.push_back(value["payload"]);
    }
    return found;
}

// Joins three fields so that one comparison covers them all, as in "complete done Установка
// завершена". On a mismatch the test prints the whole card.
std::string card(const json& payload)
{
    return payload["phase"].get<std::string>() + " " + payload["status"].get<std::string>() + " " +
           payload["message"].get<std::string>();
}

// The three statuses a job ends with. Others, such as running, mean that more events may follow.
bool is_final(const json& payload)
{
    return payload["status"] == "done" || payload["status"] == "failed" || payload["status"] == "cancelled";
}

// Gives each test its own folders, a set of fake tools and one small IPA to install. A test first
// scripts what ideviceinstaller does, then starts the program, queues jobs, and compares the
// printed events with cache.json on disk. Several tests start the program more than once on the
// same folders, so records of earlier runs stay in the cache and jobs are looked up by id.
class JobEndings : public ::testing::Test {
protected:
    JobEndings() : tools_(harness_.tools_dir())
    {
        tools_.install_app_store_client();
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            tools_.install(tool);
        ipa_ = harness_.root() / "Game.ipa";
        // EXPECT and not ASSERT: a fatal assertion returns from the function it stands in, which a
        // constructor doesn't allow.
        EXPECT_TRUE(testing::write_zip(ipa_, testing::app_ipa("Game", {{"CFBundleIdentifier", "com.example.game"}})));
    }

    // Reads the file anew at each call, so the result shows what is on disk at that moment. A
    // missing or broken file gives a discarded value instead of an exception, and history() tests
    // for that with is_object.
    json cache() const
    {
        std::ifstream file(harness_.data_dir() / "cache.json");
        return json::parse(file, nullptr, false);
    }
    // Maps job id to stored status. An unreadable cache gives an empty map, and an id without an
    // entry reads as an empty string through operator[], so a comparison with "done" fails as it
    // should.
    std::map<std::string, std::string> history() const
    {
        std::map<std::string, std::string> statuses;
        json stored = cache();
        if (stored.is_object())
            for (const auto& entry : stored["action_history"])
                statuses[entry["id"]] = entry["status"];
        return statuses;
    }
    // The install runs as a local install job: its answer is the job id.
    std::string enqueue(LiveHeadless& live, int id)
    {
        live.send(request(id, "enqueue_local_install", {{"path", ipa_.string()}}));
        auto answer = live.wait_answer(id);
        // A fatal assertion needs a function that returns void, so a failure here is only
        // recorded. The missing answer is therefore tested again below, and the caller gets an
        // empty id.
        EXPECT_TRUE(answer && (*answer)["ok"].get<bool>()) << (answer ? answer->dump() : "no answer");
        return answer ? (*answer)["value"].get<std::string>() : std::string();
    }
    // Written as the file itself: save_settings would need a Secret Service for the key.
    void write_settings(const std::string& exports_dir)
    {
        // Only the exports folder differs between callers. The downloads folder stays under the
        // harness root and is removed with it.
        json file = {{"downloads_dir", (harness_.root() / "downloads").string()},
                     {"exports_dir", exports_dir},
                     {"theme", "dark"},
                     {"auto_update", true},
                     {"ipatool_keychain_mode", "random"}};
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a program started afterwards reads it. Truncation replaces the settings of an
        // earlier stage.
        std::ofstream(harness_.data_dir() / "settings.json", std::ios::trunc) << file.dump(2);
    }

    // Must stay declared before tools_: members are initialized in this order, and tools_ is built
    // from the harness's tools folder.
    HeadlessHarness harness_;
    FakeToolFolder tools_;
    fs::path ipa_;
};

// The tool runs until a cancel kills it: it tells its process id, reports, then sleeps.
json endless_install(const fs::path& pid_file)
{
    // The process id is written before the first output line, so the file is there by the time
    // that output can be seen. The 30 s sleep is far longer than a test needs, so a program that
    // waited for the tool would show.
    return {{"ideviceinstaller",
             {{{"when", {"install"}},
               {"steps", json::array({{{"write_pid", pid_file.string()}},
                                      {{"out", "Install: CreatingStagingDirectory (5%)"}},
                                      {{"sleep_ms", 30000}}})}}}}};
}

// Three endings, each checked in two ways, make six starts on one data folder. Entries of earlier
// jobs remain in the history, so each check looks up its own job id.
TEST_F(JobEndings, AKillOrAHistoryRequestRightAfterTheFinalEventFindsTheJobEnded)
{
    struct Case {
        const char* name;
        json script;
        bool cancel_when_running;
        const char* status;
    };
    // Needed by the endless script, though this test never reads the id from it.
    const fs::path pid_file = harness_.root() / "install.pid";
    const Case cases[] = {
        {"done", {{"ideviceinstaller", {{{"when", {"install"}}, {"steps", {{{"out", "Install: Complete"}}}}}}}}, false,
         "done"},
        {"failed",
         {{"ideviceinstaller",
           {{{"when", {"install"}}, {"steps", {{{"err", "ERROR: Install failed. Got error \"Bad\""}}}}, {"exit", 1}}}}},
         false, "failed"},
        {"cancelled while its tool runs", endless_install(pid_file), true, "cancelled"},
    };
    for (const auto& c : cases) {
        for (bool kill : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (kill ? ", killed" : ", history asked"));
            tools_.script(c.script);
            LiveHeadless live(harness_);
            std::string id = enqueue(live, 1);
            // The cancel waits until the install step is reported, since a cancel sent at once
            // could meet the job while it is still queued and test another path.
            if (c.cancel_when_running) {
                ASSERT_TRUE(live.wait_progress(id, "message", "Установка на iPhone"));
                live.send(request(2, "cancel_install_job", {{"jobId", id}}));
            }
            // The executor's final event: after a cancel, the one with the runner's text.
            auto final_event = live.wait_for([&](const json& v) {
                // Without a cancel the wanted status is enough. With one, the text must match too,
                // so an event that said cancelled with another message would not end the wait.
                return v.value("event", "") == "install-progress" && v["payload"]["job_id"] == id &&
                       v["payload"]["status"] == c.status &&
                       (!c.cancel_when_running || v["payload"]["message"] == "Загрузка отменена");
            });
            ASSERT_TRUE(final_event);
            if (kill) {
                // Nothing may come between the event and the kill. The file then shows what had
                // been saved by the time the event was printed: a save made later would leave the
                // job in pending_jobs, and the next start would run it again.
                live.kill();
                json stored = cache();
                ASSERT_TRUE(stored.is_object());
                EXPECT_TRUE(stored["pending_jobs"].empty()) << "the ended job would run again";
                EXPECT_EQ(history()[id], c.status);
                continue;
            }
            // Here the running program is asked instead of the file, so its own view of the
            // history must be up to date at the final event as well.
            live.send(request(3, "list_action_history"));
            auto listed = live.wait_answer(3);
            ASSERT_TRUE(listed);
            std::map<std::string, std::string> entries;
            for (const auto& entry : (*listed)["value"])
                entries[entry["id"]] = entry["status"];
            EXPECT_EQ(entries[id], c.status);
            EXPECT_EQ(live.finish(), 0);
        }
    }
}

TEST_F(JobEndings, ACancelOfARunningJobKillsItsLinkedTool)
{
    const fs::path pid_file = harness_.root() / "install.pid";
    tools_.script(endless_install(pid_file));
    LiveHeadless live(harness_);
    std::string id = enqueue(live, 1);
    ASSERT_TRUE(live.wait_progress(id, "message", "Установка на iPhone"));
    // Stays 0 if the file can't be read, and the check below must then stop the test: kill with
    // process id 0 addresses the caller's own process group and would succeed.
    pid_t tool = 0;
    std::ifstream(pid_file) >> tool;
    ASSERT_GT(tool, 0);
    // Signal 0 delivers nothing and only reports whether the process exists.
    ASSERT_EQ(::kill(tool, 0), 0) << "the tool runs";
    live.send(request(2, "cancel_install_job", {{"jobId", id}}));
    auto cancelled = live.wait_answer(2);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, json({{"id", 2}, {"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(live.wait_progress(id, "message", "Загрузка отменена"));
    EXPECT_EQ(live.finish(), 0) << "nothing waits for the 30 s sleep";

    // A process that has ended but hasn't been waited for still counts as existing, so ESRCH shows
    // that the tool was both stopped and reaped. The next line reads errno from this very call, so
    // no other system call may be put between them.
    EXPECT_NE(::kill(tool, 0), 0) << "the tool was killed";
    EXPECT_EQ(errno, ESRCH);
    // The answer came once the run had ended cancelled: the executor's final event with the
    // runner's text is the card's only cancelled one.
    auto progress = progress_of(live.lines(), id);
    // Two entries at least, as size() - 2 is unsigned and would wrap round to a huge index with
    // fewer.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(card(progress[progress.size() - 2]), "install running Установка на iPhone");
    EXPECT_EQ(card(progress.back()), "cancelled cancelled Загрузка отменена");
    EXPECT_TRUE(progress.back()["error"].is_null());
    EXPECT_TRUE(cache()["pending_jobs"].empty());
    EXPECT_EQ(history()[id], "cancelled");
}

// The tool has printed its completion line and lingers: the app is on the iPhone, the job is
// ending. A cancel then stops the tool, yet the job ends done, and the cancel says it came
// too late.
TEST_F(JobEndings, ACancelAfterTheCompletionLineComesTooLate)
{
    // The completion line comes first and the 30 s sleep after it, which holds the job in the
    // state between a finished install and an exited tool.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}},
                      {"steps", json::array({{{"out", "Install: Complete"}}, {{"sleep_ms", 30000}}})}}}}});
    LiveHeadless live(harness_);
    std::string id = enqueue(live, 1);
    // Only once this line has been reported is the cancel too late; sent earlier, it could still
    // end the job as cancelled.
    ASSERT_TRUE(live.wait_progress(id, "message", "Install: Complete"));
    live.send(request(2, "cancel_install_job", {{"jobId", id}}));
    auto answer = live.wait_answer(2);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json({{"id", 2}, {"ok", false}, {"error", "Эту задачу уже нельзя отменить"}}));
    ASSERT_TRUE(live.wait_progress(id, "status", "done"));
    live.send(request(3, "list_install_jobs"));
    auto listed = live.wait_answer(3);
    ASSERT_TRUE(listed);
    EXPECT_EQ(live.finish(), 0) << "nothing waits for the 30 s sleep";

    auto progress = progress_of(live.lines(), id);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(card(progress.back()), "complete done Установка завершена");
    // The last card alone would not show a cancelled state that appeared briefly and was then
    // replaced by done, so every event is checked.
    for (const auto& payload : progress)
        EXPECT_NE(payload["status"], "cancelled") << payload.dump();
    ASSERT_EQ((*listed)["value"].size(), 1u);
    EXPECT_EQ((*listed)["value"][0]["status"], "done");
    EXPECT_EQ((*listed)["value"][0]["message"], "Установка завершена");
    EXPECT_EQ(history()[id], "done");
    EXPECT_TRUE(cache()["pending_jobs"].empty());
}

// Six jobs run one after another, and each is cancelled near its end: at once in even rounds, 40
// ms later in odd ones, against a tool that lingers for 40 ms. Either outcome is accepted. What
// must hold is that the last event, the job table, the stored history and the cancel's answer all
// tell of the same one.
TEST_F(JobEndings, ACancelRacingTheLastStepLeavesTheCardAsTheHistorySays)
{
    // The tool reports completion and exits soon after: the cancel comes while the run ends.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}},
                      {"steps", json::array({{{"out", "Install: Complete"}}, {{"sleep_ms", 40}}})}}}}});
    LiveHeadless live(harness_);
    std::vector<std::string> ids;
    std::map<std::string, json> cancel_answers;
    for (int round = 0; round < 6; ++round) {
        // Enqueues use ids 100 to 105, cancels 200 to 205 and the final list 1, so no answer can
        // be taken for another's.
        std::string id = enqueue(live, 100 + round);
        ids.push_back(id);
        ASSERT_TRUE(live.wait_progress(id, "message", "Install: Complete"));
        // Every few rounds a little later, so the cancel meets the end of the run itself.
        if (round % 2 == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        live.send(request(200 + round, "cancel_install_job", {{"jobId", id}}));
        auto cancelled = live.wait_answer(200 + round);
        ASSERT_TRUE(cancelled);
        cancel_answers[id] = *cancelled;
        // Waits for this job's end before the next round, so that each cancel meets a job that
        // runs alone.
        ASSERT_TRUE(live.wait_for([&](const json& v) {
            return v.value("event", "") == "install-progress" && v["payload"]["job_id"] == id &&
                   (v["payload"]["status"] == "done" || v["payload"]["message"] == "Загрузка отменена");
        }));
    }
    // The table is asked for while the program still runs; the history is read from the file after
    // it has exited.
    live.send(request(1, "list_install_jobs"));
    auto listed = live.wait_answer(1);
    ASSERT_TRUE(listed);
    EXPECT_EQ(live.finish(), 0);
    std::map<std::string, json> table;
    for (const auto& job : (*listed)["value"])
        table[job["id"]] = job;
    auto stored = history();
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto progress = progress_of(live.lines(), id);
        ASSERT_FALSE(progress.empty());
        const json& last = progress.back();
        EXPECT_EQ(last["status"], stored[id]) << "the card ends as the history says";
        EXPECT_EQ(table[id]["status"], stored[id]);
        EXPECT_EQ(table[id]["message"], last["message"]);
        // The cancel's answer agrees with the end: a cancel that came too late says so.
        if (stored[id] == "done") {
            // A job that ended done must have refused its cancel and must never have shown a
            // cancelled card, not even for a moment.
            EXPECT_EQ(card(last), "complete done Установка завершена");
            EXPECT_EQ(cancel_answers[id].value("error", ""), "Эту задачу уже нельзя отменить");
            for (const auto& payload : progress)
                EXPECT_NE(payload["status"], "cancelled") << payload.dump();
        } else {
            EXPECT_EQ(cancel_answers[id]["value"], nullptr) << cancel_answers[id].dump();
        }
    }
    EXPECT_TRUE(cache()["pending_jobs"].empty());
}

// Goes through the endings on one data folder, rewriting settings.json before each stage: first a
// queued job that is cancelled and one that fails, then a folder that opens, and last a refusal
// because the settings are damaged.
TEST_F(JobEndings, OpenExportsFolderJobEndings)
{
    // Held up by a slow install, the open-folder job can be cancelled while it is queued.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}},
                      {"steps", json::array({{{"sleep_ms", 1500}}, {{"out", "Install: Complete"}}})}}}}});
    // A regular file stands where a parent folder is needed, so creating "a file/exports" fails
    // with "Not a directory", which is error 20 on Linux.
    fs::path blocker = harness_.root() / "a file";
    std::ofstream(blocker) << "x";
    write_settings((blocker / "exports").string());
    {
        LiveHeadless live(harness_);
        // This install sleeps for 1.5 s and holds the queue, which leaves time to queue both
        // folder jobs, list them and cancel one before either starts.
        std::string install = enqueue(live, 1);
        live.send(request(2, "enqueue_open_exports_folder"));
        // This is the answer to the enqueue, not to a cancel: it carries the id of the job that is
        // cancelled further down.
        auto cancelled = live.wait_answer(2);
        live.send(request(3, "enqueue_open_exports_folder"));
        auto failing = live.wait_answer(3);
        ASSERT_TRUE(cancelled && failing);
        std::string cancelled_id = (*cancelled)["value"];
        std::string failing_id = (*failing)["value"];
        live.send(request(4, "list_install_jobs"));
        auto listed = live.wait_answer(4);
        ASSERT_TRUE(listed);
        for (const auto& job : (*listed)["value"]) {
            if (job["id"] != cancelled_id)
                continue;
            EXPECT_EQ(job["title"], "Открыть папку Dravin");
            EXPECT_EQ(job["subtitle"], (blocker / "exports").string());
            EXPECT_EQ(job["kind"], "open_exports");
            EXPECT_EQ(job["retryable"], false);
            EXPECT_EQ(job["message"], "Добавлено в очередь");
        }
        live.send(request(5, "cancel_install_job", {{"jobId", cancelled_id}}));
        ASSERT_TRUE(live.wait_answer(5));
        // The events are read only after this returns, since the install and the failing folder
        // job are still to end when the cancel has been answered.
        EXPECT_EQ(live.finish(), 0);

        auto lines = live.lines();
        EXPECT_EQ(card(progress_of(lines, cancelled_id).back()), "cancelled cancelled Открытие папки отменено");
        auto failed = progress_of(lines, failing_id);
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(card(failed.back()), "export failed Загрузка не выполнена");
        EXPECT_EQ(failed.back()["error"], "Not a directory (os error 20)");
        auto stored = history();
        EXPECT_EQ(stored[install], "done");
        EXPECT_EQ(stored[cancelled_id], "cancelled");
        EXPECT_EQ(stored[failing_id], "failed");
        EXPECT_TRUE(cache()["pending_jobs"].empty());
    }

    // Done: the folder is shown by a stand-in file manager on a private session bus, and the
    // job leaves no history entry.
    fs::path chosen = harness_.root() / "exports";
    write_settings(chosen.string());
    fs::path record = harness_.root() / "shown.txt";
    fs::path ready = harness_.root() / "file-manager-ready";
    fs::path fake = fs::path(testing::headless_binary()).parent_path() / "dravin-fake-file-manager";
    fs::path input = harness_.root() / "open.txt";
    fs::path output = harness_.root() / "open-answers.txt";
    std::ofstream(input) << request(1, "enqueue_open_exports_folder") << '\n';
    std::string inner = shell_quote(fake.string()) + " " + shell_quote(record.string()) + " " +
                        shell_quote(ready.string()) + " & for i in $(seq 500); do [ -e " + shell_quote(ready.string()) +
                        " ] && break; sleep 0.01; done; " + shell_quote(testing::headless_binary().string()) +
                        " --data-dir " + shell_quote(harness_.data_dir().string()) + " --home " +
                        shell_quote(harness_.home_dir().string()) + " --tools-dir " +
                        shell_quote(harness_.tools_dir().string()) + " < " + shell_quote(input.string()) + " > " +
                        shell_quote(output.string()) + "; status=$?; for i in $(seq 500); do [ -s " +
                        shell_quote(record.string()) + " ] && break; sleep 0.01; done; exit $status";
    // The inner command is quoted once more as a whole, because it passes through two shells: the
    // one system() starts and the bash inside the bus session.
    ASSERT_EQ(std::system(("dbus-run-session -- bash -c " + shell_quote(inner)).c_str()), 0);
    std::vector<std::string> lines;
    std::ifstream answers_file(output);
    for (std::string line; std::getline(answers_file, line);)
        lines.push_back(line);
    std::string id;
    for (const auto& line : lines) {
        auto value = json::parse(line, nullptr, false);
        // Events carry no id and read as 0, so only the answer to request 1 supplies the job id.
        if (value.value("id", 0) == 1)
            id = value.value("value", "");
    }
    ASSERT_FALSE(id.empty());
    auto progress = progress_of(lines, id);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(card(progress[0]), "export running Открываем папку экспорта…");
    EXPECT_EQ(card(progress[1]), "complete done Папка Dravin открыта");
    EXPECT_TRUE(fs::is_directory(chosen));
    std::ifstream shown(record);
    std::string uri;
    std::getline(shown, uri);
    // The folder reaches the file manager as a file URI: three slashes in all, the third being the
    // start of the absolute path.
    EXPECT_EQ(uri, "file://" + chosen.string());
    EXPECT_FALSE(history().contains(id));
    EXPECT_TRUE(cache()["pending_jobs"].empty());

    // Refused: settings that cannot be read answer their text and queue nothing.
    std::ofstream(harness_.data_dir() / "settings.json", std::ios::trunc) << "{";
    auto run = harness_.run({request(1, "enqueue_open_exports_folder"), request(2, "list_install_jobs")});
    auto by_id = answers(run);
    EXPECT_EQ(by_id[1]["error"], "Повреждён файл настроек: EOF while parsing an object at line 1 column 2");
    // The empty list shows that the refused request left no job behind.
    EXPECT_EQ(by_id[2]["value"], json::array());
}

// On a desktop where no file manager answers on the bus and no program is registered for
// folders, "Открыть папку Dravin" ends failed with the system's reason and the folder's full
// path, so the user can open it by hand; the plain command answers the same.
TEST_F(JobEndings, AFolderNoProgramCanOpenIsNamedWithItsReasonAndPath)
{
    // The name holds a space and Cyrillic letters, so the error text matches only if the path
    // comes through unaltered, neither escaped nor cut.
    fs::path chosen = harness_.root() / "мои экспорты";
    write_settings(chosen.string());
    fs::path no_handlers = harness_.root() / "no-handlers";
    fs::create_directories(no_handlers);
    testing::LiveOptions options;
    // The locale settings keep the system's reason in English, as the expected text has it. Both
    // data paths point to an empty folder, so no registered application is found there, and the
    // private session bus keeps the desktop's own file manager out of reach.
    options.launcher = {"/usr/bin/env", "LC_ALL=C.UTF-8", "LANGUAGE=", "XDG_DATA_HOME=" + no_handlers.string(),
                        "XDG_DATA_DIRS=" + no_handlers.string(), "dbus-run-session", "--"};
    const std::string want = "Не удалось открыть папку Dravin (No application is registered as handling this file). "
                             "Откройте её вручную: " + chosen.string();
    LiveHeadless live(harness_, options);
    live.send(request(1, "enqueue_open_exports_folder"));
    auto queued = live.wait_answer(1);
    ASSERT_TRUE(queued && (*queued)["ok"].get<bool>()) << (queued ? queued->dump() : "no answer");
    const std::string id = (*queued)["value"];
    // Waits for any ending and not just for failed, so a job that wrongly ends done is reported by
    // the status check below instead of as a timeout.
    auto ended = live.wait_for([&id](const json& line) {
        return line.value("event", "") == "install-progress" && line["payload"]["job_id"] == id &&
               is_final(line["payload"]);
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["payload"]["status"], "failed");
    EXPECT_EQ((*ended)["payload"]["error"], want) << ended->dump();
    // The job's error must also stay in the table after its event, and the direct command must
    // give the same text without a job.
    live.send(request(2, "list_install_jobs"));
    live.send(request(3, "open_exports_folder"));
    auto listed = live.wait_answer(2);
    auto opened = live.wait_answer(3);
    ASSERT_TRUE(listed && opened);
    ASSERT_EQ((*listed)["value"].size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)["value"][0]["error"], want);
    EXPECT_EQ((*opened)["error"], want) << opened->dump();
    EXPECT_EQ(live.finish(), 0);
    EXPECT_TRUE(fs::is_directory(chosen)) << "the folder is there to be opened";
    EXPECT_EQ(history()[id], "failed");
    EXPECT_TRUE(cache()["pending_jobs"].empty());
}

TEST_F(JobEndings, EveryDamagedCacheFileIsKept)
{
    tools_.script({{"ideviceinstaller", {{{"when", {"install"}}, {"steps", {{{"out", "Install: Complete"}}}}}}}});
    const fs::path file = harness_.data_dir() / "cache.json";
    // The first text is JSON cut off in the middle. The second is an empty object behind a UTF-8
    // byte order mark, which is expected to count as damaged too.
    const std::string damaged[] = {"{\"pending_jobs\": [", "\xEF\xBB\xBF{}"};
    for (const auto& text : damaged) {
        // The second pass overwrites the cache the first run has written, so the program meets a
        // damaged file twice in the same folder and must not replace the copy it kept before.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        auto run = harness_.run({request(1, "enqueue_local_install", {{"path", ipa_.string()}})});
        ASSERT_EQ(run.exit_code, 0);
        ASSERT_TRUE(answers(run)[1]["ok"].get<bool>());
    }
    // Read in binary and compared whole, since a kept copy must equal the damaged file byte for
    // byte, the mark included.
    auto read = [](const fs::path& path) {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    EXPECT_EQ(read(harness_.data_dir() / "cache.json.corrupt"), damaged[0]);
    EXPECT_EQ(read(harness_.data_dir() / "cache.json.corrupt.1"), damaged[1]);
    // Two damaged files make two copies; a third would mean that a sound cache had been set aside
    // as well.
    EXPECT_FALSE(fs::exists(harness_.data_dir() / "cache.json.corrupt.2"));
    EXPECT_EQ(history().size(), 1u) << "the second file replaced the first run's history";
}

}  // namespace
}  // namespace dravin
