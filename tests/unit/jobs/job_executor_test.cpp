// The executor's roads and final bookkeeping, with steps that answer what a case asks.

#include "jobs/cancel_retry.h"
#include "jobs/enqueue_commands.h"
#include "jobs/job_executor.h"
#include "common/atomic_file.h"
#include "fakes/fake_desktop.h"
#include "jobs/job_progress.h"
#include "jobs/job_records.h"
#include "unit/jobs/job_world.h"

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace dravin {
namespace {

using nlohmann::json;
using testing::FakeSteps;
using testing::JobWorld;

// The values come back in the expected texts below: the title and version as the copy name "App
// 1.0", the bundle id in the download call, and the minimum of 16.0 in the refusal of a device
// with iOS 15.7.
CatalogInstallInput app_input()
{
    return CatalogInstallInput{.title = "App", .bundle_id = "com.example.app", .app_store_id = "123",
                               .in_store = true, .min_ios = "16.0", .version = "1.0"};
}

// "phase percent status message" of every install-progress event of a job.
std::vector<std::string> progress_of(JobWorld& world, const std::string& id)
{
    // Filtering by job id lets tests that run several jobs in one world compare the lines of a
    // single job without clearing the events in between.
    std::vector<std::string> lines;
    for (const auto& event : world.events.payloads("install-progress")) {
        if (event["job_id"] != id)
            continue;
        // The cast drops the fraction, so 85.0 prints as "85"; std::to_string on the double itself
        // would give "85.000000".
        std::string line = event["phase"].get<std::string>() + " " +
                           std::to_string(static_cast<int>(event["percent"].get<double>())) + " " +
                           event["status"].get<std::string>() + " " + event["message"].get<std::string>();
        // The error goes after " | " and is left out when null, so a line without that mark also
        // proves that the event carried no error.
        if (!event["error"].is_null())
            line += " | " + event["error"].get<std::string>();
        lines.push_back(line);
    }
    return lines;
}

// Gives each test a fresh world and a fresh set of fake steps. Enqueuing puts a request on the
// world's channel, and nothing runs until run_queued drains it, which is what lets a test cancel a
// job while it is still waiting. The enqueue function is a parameter, so the same path serves
// installs, exports and local files.
class Executor : public ::testing::Test {
protected:
    // Queues the job as the page would, then runs its request.
    std::string run(const std::function<asio::awaitable<Result<std::string>>(JobWorld&)>& enqueue)
    {
        auto id = world.await(enqueue(world));
        EXPECT_TRUE(id.ok()) << id.error_text();
        run_queued();
        return *id;
    }
    void run_queued()
    {
        // The requests are awaited one after another on the test's thread, so when this returns
        // the drained jobs have ended and their events, history and calls can be compared without
        // waiting.
        JobSteps job_steps = steps.steps(world.state);
        for (auto& request : world.drain_channel())
            world.await_void(run_job(world.services, world.state, job_steps, std::move(request)));
    }
    std::string run_install()
    {
        return run([](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, app_input()); });
    }
    std::string run_export()
    {
        return run([](JobWorld& w) { return enqueue_catalog_export(w.services, w.state, app_input()); });
    }
    // Finds the entry by id because the history grows over the cases of a test. An empty result is
    // an answer of its own: the job left no entry, as with an opened folder or a quit.
    std::optional<ActionHistoryEntry> history_of(const std::string& id)
    {
        for (auto& entry : world.cache().action_history) {
            if (entry.id == id)
                return entry;
        }
        return std::nullopt;
    }

    // Declared before the steps, so it is built first and destroyed last; the steps are bound to
    // its state in run_queued.
    JobWorld world;
    FakeSteps steps;
};

// Five steps run but just three events appear, since the fake download reports nothing by itself.
// The percentages share one scale: the download is given 0 to 85, the install 85 to 99, and 100 is
// left to the final event.
TEST_F(Executor, CatalogInstallFromDeviceToDone)
{
    auto id = run_install();
    EXPECT_EQ(progress_of(world, id), (std::vector<std::string>{
                                          "device 0 running Проверка подключённого iPhone",
                                          "install 85 running Установка на iPhone",
                                          "complete 100 done Установка завершена",
                                      }));
    EXPECT_EQ(steps.calls(), (std::vector<std::string>{
                                 "device",
                                 "account",
                                 "session(locked)",
                                 "download com.example.app 0-85 locked",
                                 "install /tmp/app.ipa 85-99 locked",
                             }));
    // The calls above were recorded as "locked" from the session step to the install, so this
    // shows that the lock taken for the Apple ID session is released once the job has ended.
    EXPECT_FALSE(world.state.session_lock->is_locked());
    auto entry = history_of(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, "done");
    EXPECT_EQ(entry->account_email, "user@example.com");
    EXPECT_EQ(entry->device_udid, "udid-1");
    EXPECT_TRUE(world.cache().pending_jobs.empty());
    EXPECT_EQ(world.job(id)->status, JobStatus::Done);
    // The cancel flag goes with the job. The entry itself must be gone, not merely unset, or the
    // map would grow with each job run.
    EXPECT_FALSE(world.state.cancel_flags->with([&](auto& flags) { return flags.count(id) > 0; }));
}

// An export has no device step, so its first call is the account. The download gets 0 to 92 here,
// which leaves 93 for the start of the copy and 99 for the report of the saved path. The copy's
// name is put together from title and version.
TEST_F(Executor, CatalogExportSteps)
{
    auto id = run_export();
    EXPECT_EQ(progress_of(world, id), (std::vector<std::string>{
                                          "export 93 running Копирование в папку экспорта…",
                                          "export 99 running Сохранено: /exports/App 1.0.ipa",
                                          "complete 100 done IPA сохранён в папку экспорта",
                                      }));
    EXPECT_EQ(steps.calls(), (std::vector<std::string>{
                                 "account",
                                 "session(locked)",
                                 "download com.example.app 0-92 locked",
                                 "copy /tmp/app.ipa App 1.0",
                             }));
    EXPECT_EQ(history_of(id)->status, "done");
}

TEST_F(Executor, LocalInstallAndOpenFolder)
{
    auto ipa = world.root() / "Game.ipa";
    std::ofstream(ipa) << "x";
    auto local = run([&](JobWorld& w) { return enqueue_local_install(w.services, w.state, ipa.string()); });
    EXPECT_EQ(progress_of(world, local), (std::vector<std::string>{
                                             "install 0 running Установка локального IPA",
                                             "complete 100 done Установка завершена",
                                         }));
    // A local file needs neither account nor session, so the install runs "unlocked" and, with no
    // download before it, has the range 0 to 99 to itself.
    EXPECT_EQ(steps.calls(), (std::vector<std::string>{"install " + ipa.string() + " 0-99 unlocked"}));

    // An open-folder job queued by hand: its enqueue needs the exports folder setting.
    auto job = queued_job("open-1", "Открыть папку Dravin", "/e", "Добавлено в очередь", 1, "open_exports",
                          OpenExportsFolder{});
    // The request below goes straight to run_job and not through the channel, so the job list must
    // already hold an entry under the same id, "open-1".
    world.state.jobs->with([&](auto& jobs) { jobs[job.id] = job; });
    world.await_void(run_job(world.services, world.state, steps.steps(world.state), {"open-1", OpenExportsFolder{}}));
    EXPECT_EQ(progress_of(world, "open-1"), (std::vector<std::string>{
                                                "export 50 running Открываем папку экспорта…",
                                                "complete 100 done Папка Dravin открыта",
                                            }));
    // A successful open-folder job leaves no history entry.
    EXPECT_FALSE(history_of("open-1"));
    // The counterpart of the line above: a successful local install does keep its entry, so the
    // missing one belongs to the kind of job and not to success.
    EXPECT_TRUE(history_of(local));
}

// A failed job's last event keeps the phase of its latest report but sets the percentage back to
// 0: after "install 85 running" comes "install 0 failed". A job that fails before its first report
// is shown at "queue". The text after the bar is the step's own error, while the message before it
// depends on the kind of job.
TEST_F(Executor, Failures)
{
    struct Case {
        const char* name;
        std::function<void(FakeSteps&)> arrange;
        bool export_job;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"iOS below the minimum, before the Apple ID is looked at",
         [](FakeSteps& s) {
             // Two things are wrong at once in this case and the next, which pins the order of the
             // checks: were the account looked at first, the error would ask for an Apple ID.
             s.device = DeviceInfo{.udid = "u", .product_version = "15.7"};
             s.email = std::nullopt;
         },
         false,
         {"device 0 running Проверка подключённого iPhone",
          "device 0 failed Установка не выполнена | Нужна iOS 16.0 или выше; на устройстве iOS 15.7"}},
        {"no iPhone and no Apple ID: the device comes first",
         [](FakeSteps& s) {
             s.device = fail("iPhone не найден.");
             s.email = std::nullopt;
         },
         false,
         {"device 0 running Проверка подключённого iPhone", "device 0 failed Установка не выполнена | iPhone не найден."}},
        {"export without an Apple ID stays at queue", [](FakeSteps& s) { s.email = std::nullopt; }, true,
         {"queue 0 failed Загрузка не выполнена | Сначала войдите в Apple ID на странице «Аккаунт»"}},
        {"download failure keeps the phase of the last report",
         [](FakeSteps& s) { s.download = fail("Приложение не найдено в покупках этого Apple ID."); }, false,
         {"device 0 running Проверка подключённого iPhone",
          "device 0 failed Установка не выполнена | Приложение не найдено в покупках этого Apple ID."}},
        {"install failure", [](FakeSteps& s) { s.install = fail("IPA не найден: /tmp/app.ipa"); }, false,
         {"device 0 running Проверка подключённого iPhone", "install 85 running Установка на iPhone",
          "install 0 failed Установка не выполнена | IPA не найден: /tmp/app.ipa"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by the cases, so a failure arranged for one would carry over into
        // the next without the reset. It has to come before arrange, or it would wipe what the
        // case sets.
        steps.reset();
        c.arrange(steps);
        world.events.clear();
        auto id = c.export_job ? run_export() : run_install();
        EXPECT_EQ(progress_of(world, id), c.want);
        EXPECT_EQ(history_of(id)->status, "failed");
        EXPECT_FALSE(world.state.session_lock->is_locked());
    }
    EXPECT_TRUE(world.cache().pending_jobs.empty());
}

TEST_F(Executor, MinimumIosGateNeedsBothVersions)
{
    struct Case {
        const char* name;
        std::optional<std::string> min_ios;
        std::optional<std::string> device_version;
    };
    // The last case compares "16.0" with "16": a missing part counts as zero, so the versions are
    // equal. Comparing them as strings would find "16" the smaller and refuse the device.
    const Case cases[] = {
        {"no minimum", std::nullopt, "15.7"},
        {"blank minimum", "  ", "15.7"},
        {"no device version", "16.0", std::nullopt},
        {"equal", "16.0", "16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.device = DeviceInfo{.udid = "u", .product_version = c.device_version};
        auto input = app_input();
        input.min_ios = c.min_ios;
        auto id = run([&](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, input); });
        EXPECT_EQ(world.job(id)->status, JobStatus::Done);
    }
}

TEST_F(Executor, BrokenSessionIsDiscardedBeforeTheFinalEvent)
{
    // The broken session has to be recognised in both forms, the tool's raw error and the message
    // shown to the user, since a step may answer with either.
    const char* texts[] = {
        "ipatool: KeyUnwrap failed",
        "Сессия ipatool повреждена или сменился ключ шифрования. Выйдите из аккаунта на странице «Аккаунт» и "
        "войдите снова — Dravin сбросит локальные ключи Apple ID.",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        steps.reset();
        steps.download = fail(text);
        run_install();
        auto calls = steps.calls();
        ASSERT_FALSE(calls.empty());
        // Being the last call shows that the discard follows the failed download and that no step
        // comes after it. The fake notes the account it was called with, so a discard for another
        // or for no account would not match.
        EXPECT_EQ(calls.back(), "discard " + steps.email.value_or("-")) << "with the account the job ran for";
    }
    // The counter-check: a cancel also ends the download with an error, but it says nothing about
    // the session, and discarding would sign the user out for it.
    steps.reset();
    steps.download = fail(install_cancelled_text);
    run_install();
    EXPECT_FALSE(steps.calls().back().starts_with("discard"));
}

// Two events are expected per job. The first comes from the cancel itself and has the same text
// for each kind; the second comes when the executor takes the request from the channel, finds the
// job cancelled and ends it with the text of its kind. The export shows the difference: «Установка
// отменена», then «Загрузка отменена».
TEST_F(Executor, CancelledQueuedJobsRunNothing)
{
    auto ipa = world.root() / "Game.ipa";
    std::ofstream(ipa) << "x";
    struct Case {
        const char* name;
        std::function<asio::awaitable<Result<std::string>>(JobWorld&)> enqueue;
        const char* text;
    };
    const Case cases[] = {
        {"catalogue install", [](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, app_input()); },
         "Установка отменена"},
        {"export", [](JobWorld& w) { return enqueue_catalog_export(w.services, w.state, app_input()); },
         "Загрузка отменена"},
        {"local install",
         [&](JobWorld& w) { return enqueue_local_install(w.services, w.state, ipa.string()); }, "Установка отменена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.events.clear();
        auto id = *world.await(c.enqueue(world));
        ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, id)).ok());
        run_queued();
        // The steps are not reset in this loop, so the list has to stay empty over all the cases;
        // a single step run for a cancelled job would show here.
        EXPECT_TRUE(steps.calls().empty());
        EXPECT_EQ(progress_of(world, id), (std::vector<std::string>{"cancelled 0 cancelled Установка отменена",
                                                                    std::string("cancelled 0 cancelled ") + c.text}));
        EXPECT_EQ(history_of(id)->status, "cancelled");
    }
    EXPECT_TRUE(world.cache().pending_jobs.empty());
}

TEST_F(Executor, CancelDuringTheDownload)
{
    // The hook runs inside the download step and before the step gives its answer, so the failure
    // set here is what this same download returns.
    steps.during_download = [this](const std::string& id) {
        ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, id)).ok());
        steps.download = fail(download_cancelled_text);
    };
    auto id = run_install();
    auto progress = progress_of(world, id);
    ASSERT_FALSE(progress.empty());
    // This is an install, yet its end reads «Загрузка отменена»: the download step answered with a
    // cancel text of its own, and that text is kept.
    EXPECT_EQ(progress.back(), "cancelled 0 cancelled Загрузка отменена");
    EXPECT_EQ(history_of(id)->status, "cancelled");
    // The download is still the last call, so the install step was never reached.
    EXPECT_EQ(steps.calls().back(), "download com.example.app 0-85 locked");
}

TEST_F(Executor, ExportCancelledAfterItsDownloadCopiesNothing)
{
    // Unlike in the test above, the download's answer is left as success. No error tells the
    // executor to stop, so it has to look at the cancel between the steps by itself.
    steps.during_download = [this](const std::string& id) {
        ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, id)).ok());
    };
    auto id = run_export();
    EXPECT_EQ(progress_of(world, id).back(), "cancelled 0 cancelled Установка отменена");
    // rfind with position 0 can match only at the start of the string, so a result other than 0
    // means that the call is not a copy.
    for (const auto& call : steps.calls())
        EXPECT_NE(call.rfind("copy", 0), 0u) << call;
}

// Records, at the moment of each final event, whether the pending record and the history
// entry of the job exist.
class BookkeepingProbe final : public EventSink {
public:
    explicit BookkeepingProbe(Services& services) : services_(services) {}
    void emit(std::string_view, std::string payload_json) override
    {
        // The work is done inside emit, while the sender of the event is still waiting for it to
        // return. What the cache holds here was therefore saved before the event, not shortly
        // after it.
        auto event = json::parse(payload_json);
        std::string status = event["status"];
        // Running and queued events are skipped, which leaves one line per ending, such as "done
        // pending=0 history=1".
        if (status == "running" || status == "queued")
            return;
        auto cache = load_app_cache(services_);
        seen.push_back(status + " pending=" + std::to_string(cache.pending_jobs.size()) +
                       " history=" + std::to_string(cache.action_history.size()));
    }
    std::vector<std::string> seen;

private:
    Services& services_;
};

// The history count tells who saves what. It goes to 1 with the finished job and to 2 with the
// failed one. The cancel removes the pending record before its own event but writes no history, so
// the count is still 2 there; the executor adds the entry before its event, which sees 3.
TEST_F(Executor, EveryEndingSavesBeforeItsFinalEvent)
{
    BookkeepingProbe probe(world.services);
    world.services.events = &probe;
    run_install();
    steps.install = fail("boom");
    auto failed = run_install();
    // Queued without running, so that the cancel finds a waiting job and the executor meets it
    // cancelled in the next drain.
    auto cancelled = *world.await(enqueue_catalog_install(world.services, world.state, app_input()));
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, cancelled)).ok());
    run_queued();
    // The cancel's own event, then the executor's.
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"done pending=0 history=1", "failed pending=0 history=2",
                                                   "cancelled pending=0 history=2", "cancelled pending=0 history=3"}));
    EXPECT_FALSE(is_job_cancelled(world.state, failed));
}

// The cancel comes while the last step ends with success: the job ends done, and the cancel
// says it came too late instead of answering as a cancel that happened.
TEST_F(Executor, ACancelRacingTheLastStepNeverHasTheLastWord)
{
    // The enqueue has to come before the lock below is taken: it saves the pending record to the
    // same cache.json and would otherwise wait for a lock that this very thread holds.
    auto id = *world.await(enqueue_catalog_install(world.services, world.state, app_input()));
    // The saves wait on cache.json, as on a slow disk.
    std::unique_lock slow_disk(file_cycle_lock(*cache_path(world.services)));
    std::optional<std::future<std::optional<Result<Nothing>>>> cancel;
    // The cancel is started and not awaited. Its save waits for the lock held by the test, so
    // awaiting it inside the step would keep the step, and with it the job, from ever going on.
    steps.during_install = [&](const std::string& job_id) {
        // The tool has done its work when the cancel comes; the step answers success.
        cancel = world.start(cancel_install_job(world.services, world.state, job_id));
        // The status changes in memory before the cancel gets to its save. Waiting for it makes
        // the order certain: the cancel has already marked the job when the install answers with
        // success.
        while (world.job(job_id)->status != JobStatus::Cancelled)
            std::this_thread::yield();
    };
    JobSteps job_steps = steps.steps(world.state);
    auto requests = world.drain_channel();
    ASSERT_EQ(requests.size(), 1u);
    // run_queued would block this thread until the job's end, which needs the lock that this
    // thread must release. Spawned with a future, the run goes on by itself and the test stays
    // free to unlock.
    auto run = asio::co_spawn(world.runtime().executor(),
                              run_job(world.services, world.state, job_steps, std::move(requests[0])),
                              asio::use_future);
    // Let the end go as far as it can while the cancel is held up.
    auto completed = [&] {
        auto progress = progress_of(world, id);
        return !progress.empty() && progress.back().rfind("complete", 0) == 0;
    };
    // Waits at most 100 times 5 ms, half a second, and asserts nothing afterwards: an end that
    // itself waits for the lock is as valid as one already reported. The pause just gives a
    // premature final event the time to show itself.
    for (int i = 0; i < 100 && !completed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    slow_disk.unlock();
    run.get();
    ASSERT_TRUE(cancel);
    // The answer comes in two layers: the optional says whether there was one at all, the Result
    // inside whether the cancel was accepted. A refusal is wanted here, so both are checked in
    // turn.
    auto answer = cancel->get();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error_text(), "Эту задачу уже нельзя отменить");

    EXPECT_EQ(progress_of(world, id).back(), "complete 100 done Установка завершена");
    for (const auto& event : progress_of(world, id))
        EXPECT_NE(event, "cancelled 0 cancelled Установка отменена") << "the card never shows a cancel";
    // The job was seen as Cancelled in the loop above, so this also shows that the successful end
    // replaces that mark, in the list as well as in the saved history.
    EXPECT_EQ(world.job(id)->status, JobStatus::Done);
    EXPECT_EQ(history_of(id)->status, "done");
    EXPECT_TRUE(world.cache().pending_jobs.empty());
}

// A cancel accepted while a step runs wins over that step's failure, whether the step failed
// because of it or without heeding it: the job ends cancelled, with its kind's cancel text.
TEST_F(Executor, ACancelAcceptedDuringAStepWinsOverItsFailure)
{
    const auto local_ipa = world.root() / "Game.ipa";
    struct Case {
        const char* name;
        std::function<asio::awaitable<Result<std::string>>(JobWorld&)> enqueue;
        std::function<void(std::function<void()>)> cancel_during;  // sets the step that cancels, then fails
        std::string last_event;
    };
    const Case cases[] = {
        {"the iPhone check of an install",
         [](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, app_input()); },
         [this](std::function<void()> cancel) {
             // The failure is set up front and the hook only cancels, so the step's error is the
             // same as it would be without a cancel. Nothing in it hints at one; the executor has
             // to know from the job's state.
             steps.during_device = cancel;
             steps.device = fail("iPhone заблокирован. Введите код-пароль на iPhone, чтобы разблокировать его, и "
                                 "повторите попытку.");
         },
         "cancelled 0 cancelled Установка отменена"},
        {"the purchase inside an install's download",
         [](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, app_input()); },
         [this](std::function<void()> cancel) {
             steps.during_download = [this, cancel](const std::string& id) {
                 // Leaves "purchase" as the last reported phase. A plain failure would end in that
                 // phase, while a cancelled job must end in "cancelled", whatever was reported
                 // before.
                 emit_install_progress(world.services, world.state, id, "purchase", 1, "Покупка…",
                                       JobStatus::Running, std::nullopt);
                 cancel();
             };
             // The same error ends the job as failed in the table of failures above; the accepted
             // cancel is the one difference.
             steps.download = fail("Приложение не найдено в покупках этого Apple ID.");
         },
         "cancelled 0 cancelled Установка отменена"},
        {"an export's download",
         [](JobWorld& w) { return enqueue_catalog_export(w.services, w.state, app_input()); },
         [this](std::function<void()> cancel) {
             steps.during_download = [cancel](const std::string&) { cancel(); };
             steps.download = fail("Не удалось подключиться к сервису. Проверьте интернет и повторите попытку.");
         },
         "cancelled 0 cancelled Загрузка отменена"},
        {"a local install",
         [&local_ipa](JobWorld& w) { return enqueue_local_install(w.services, w.state, local_ipa.string()); },
         [this](std::function<void()> cancel) {
             steps.during_install = [cancel](const std::string&) { cancel(); };
             steps.install = fail("iPhone отклонил приложение при проверке. Переподключите устройство и повторите "
                                  "установку.");
         },
         "cancelled 0 cancelled Установка отменена"},
    };
    std::ofstream(local_ipa) << "x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.reset();
        auto id = *world.await(c.enqueue(world));
        std::optional<std::future<std::optional<Result<Nothing>>>> cancel;
        // The cancel is accepted (the card shows it) before the step answers its failure.
        c.cancel_during([&] {
            // Waits just until the card shows the cancel, not for its answer, so the step may fail
            // while the cancel is still busy saving. The answer is collected after the run and
            // must still be a success.
            cancel = world.start(cancel_install_job(world.services, world.state, id));
            while (world.job(id)->status != JobStatus::Cancelled)
                std::this_thread::yield();
        });
        run_queued();
        ASSERT_TRUE(cancel);
        auto answer = cancel->get();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok()) << answer->error_text();
        EXPECT_EQ(progress_of(world, id).back(), c.last_event);
        EXPECT_EQ(world.job(id)->status, JobStatus::Cancelled);
        EXPECT_EQ(history_of(id)->status, "cancelled");
        EXPECT_TRUE(world.cache().pending_jobs.empty());
    }
}

// A cancel that has answered is the job's end. The step it came in does not heed it, goes on
// reporting and ends well, and so do the steps after it: none of that reaches the card, the
// list or the history, and the run ends cancelled with its kind's text.
TEST_F(Executor, ACancelThatHasAnsweredIsTheJobsEnd)
{
    const auto local_ipa = world.root() / "Game.ipa";
    std::ofstream(local_ipa) << "x";
    struct Case {
        const char* name;
        std::function<asio::awaitable<Result<std::string>>(JobWorld&)> enqueue;
        // Sets the step that cancels, waits for the answer, then reports as the step would.
        std::function<void(std::function<void(const std::string& id)>)> cancel_during;
        std::string last_event;
    };
    // Sends a running report by the function the app's own progress goes through, so that it is
    // this function's handling of a cancelled job that keeps the report off the card.
    auto report = [this](const std::string& id, const char* phase, const char* message) {
        emit_install_progress(world.services, world.state, id, phase, 1, message, JobStatus::Running, std::nullopt);
    };
    const Case cases[] = {
        {"an install's purchase",
         [](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, app_input()); },
         [&](std::function<void(const std::string&)> cancel) {
             steps.during_download = [&, cancel](const std::string& id) {
                 cancel(id);
                 // Both reports come after the cancel has answered. If one got through, it would
                 // stand behind the cancel's event and fail the check of the tail below.
                 report(id, "purchase", "Привязка приложения к Apple ID");
                 report(id, "download", "Загрузка IPA… 2%");
             };
         },
         "cancelled 0 cancelled Установка отменена"},
        {"an export's copy",
         [](JobWorld& w) { return enqueue_catalog_export(w.services, w.state, app_input()); },
         [&](std::function<void(const std::string&)> cancel) {
             steps.during_download = [&, cancel](const std::string& id) {
                 // The copy hook gets no job id, so it is set from the download hook, which does.
                 // The cancel itself comes later, in the copy, when the download has already
                 // succeeded.
                 steps.during_copy = [cancel, id] { cancel(id); };
             };
         },
         "cancelled 0 cancelled Загрузка отменена"},
        {"a local install's tool",
         [&local_ipa](JobWorld& w) { return enqueue_local_install(w.services, w.state, local_ipa.string()); },
         [&](std::function<void(const std::string&)> cancel) {
             steps.during_install = [&, cancel](const std::string& id) {
                 cancel(id);
                 report(id, "install", "Install: Complete");
             };
         },
         "cancelled 0 cancelled Установка отменена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.reset();
        world.events.clear();
        auto id = *world.await(c.enqueue(world));
        // The number of events at the moment of the answer splits the list in two. For the install
        // that is 2, the device report and the cancel's event, so index 1 must hold the cancel's
        // event and everything from index 2 on must be a cancelled event.
        std::size_t answered_at = 0;
        std::optional<Result<Nothing>> answer;
        c.cancel_during([&](const std::string& job_id) {
            // Here the answer is waited for inside the step, unlike in the test above. The cancel
            // has thus finished completely before the step goes on.
            answer = *world.start(cancel_install_job(world.services, world.state, job_id)).get();
            answered_at = progress_of(world, job_id).size();
        });
        run_queued();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok()) << answer->error_text();
        auto progress = progress_of(world, id);
        ASSERT_GE(progress.size(), answered_at);
        ASSERT_GT(answered_at, 0u);
        EXPECT_EQ(progress[answered_at - 1], "cancelled 0 cancelled Установка отменена") << "the cancel's own event";
        for (std::size_t i = answered_at; i < progress.size(); ++i)
            EXPECT_EQ(progress[i].rfind("cancelled 0 cancelled ", 0), 0u) << progress[i];
        EXPECT_EQ(progress.back(), c.last_event);
        EXPECT_EQ(world.job(id)->status, JobStatus::Cancelled);
        // Counted by hand because history_of returns the first match and would hide a second
        // entry, one from the cancel and one from the run.
        int entries = 0;
        for (const auto& entry : world.cache().action_history)
            entries += entry.id == id;
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(history_of(id)->status, "cancelled");
        EXPECT_TRUE(world.cache().pending_jobs.empty());
    }
}

// Throws on each post and never runs the function it is given, so an error arises at the point
// where a job's notification is handed over.
class ThrowingMainThread final : public MainThread {
public:
    void post(std::function<void()>) override { throw std::runtime_error("main loop gone"); }
};

TEST(ExecutorEnd, AnExceptionAtTheEndOfARunStopsNeitherTheJobNorTheExecutor)
{
    ThrowingMainThread throwing;
    struct Case {
        const char* name;
        std::function<void(JobWorld&, JobSteps&)> arrange;
    };
    const Case cases[] = {
        {"reading the selected iPhone",
         [](JobWorld&, JobSteps& s) {
             // The unreachable co_return is needed: it makes the lambda a coroutine, so the
             // exception is thrown in the coroutine's body and not by a plain function call.
             s.selected_device_udid = []() -> StepTask<std::optional<std::string>> {
                 throw std::runtime_error("settings gone");
                 co_return std::nullopt;
             };
         }},
        {"posting the notification", [&](JobWorld& w, JobSteps&) { w.services.main_thread = &throwing; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobWorld world;
        FakeSteps steps;
        JobSteps job_steps = steps.steps(world.state);
        c.arrange(world, job_steps);
        // Two jobs, because the first shows that the error does not spoil its own end, and the
        // second that the executor's loop is still alive to take the next request.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(world.await(enqueue_catalog_install(world.services, world.state, app_input())).ok());
        auto loop = asio::co_spawn(world.runtime().executor(),
                                   run_job_executor(world.services, world.state, world.state.job_sender, job_steps),
                                   asio::use_future);
        auto done = [&] {
            int count = 0;
            for (const auto& event : world.events.payloads("install-progress"))
                count += event["status"] == "done";
            return count;
        };
        // Gives up after 2000 waits of 5 ms, about ten seconds. Without a limit, an executor that
        // had stopped would leave the test hanging instead of failing.
        for (int i = 0; i < 2000 && done() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(done(), 2) << "both jobs ended";
        // Closing the channel is what ends the loop, so get can return. It would also rethrow an
        // exception that had escaped from the loop, hence the check that it throws nothing.
        world.state.job_sender->close();
        EXPECT_NO_THROW(loop.get());
        EXPECT_TRUE(world.cache().pending_jobs.empty());
        EXPECT_EQ(world.cache().action_history.size(), 2u);
    }
}

TEST_F(Executor, NotificationsOfEndedJobs)
{
    FakeWindow window;
    window.visible = false;
    FakeApplication application;
    application.window = &window;
    FakeNotifier notifier;
    // Holds posted work until run_all is called, so the test decides when a notification is
    // delivered.
    ManualMainThread main_thread;
    world.services.application = &application;
    world.services.notifier = &notifier;
    world.services.main_thread = &main_thread;
    struct Case {
        const char* name;
        const char* kind;
        std::function<void(FakeSteps&)> arrange;
        bool cancel_first;
        // Empty when the job must end in silence, which goes for a cancelled job and for opening
        // the folder, whether that succeeds or fails.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"install done", "install", [](FakeSteps&) {}, false, "App: установлено на iPhone"},
        {"install failed", "install", [](FakeSteps& s) { s.install = fail("boom"); }, false,
         "App: установка на iPhone не удалась"},
        {"export done", "export", [](FakeSteps&) {}, false, "App: IPA сохранён в папку экспорта"},
        {"export failed", "export", [](FakeSteps& s) { s.copy = fail("boom"); }, false,
         "App: загрузка IPA не удалась"},
        {"install cancelled", "install", [](FakeSteps&) {}, true, std::nullopt},
        {"open folder done", "open_exports", [](FakeSteps&) {}, false, std::nullopt},
        {"open folder failed", "open_exports", [](FakeSteps& s) { s.open = fail("boom"); }, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.reset();
        c.arrange(steps);
        notifier.shown.clear();
        std::string kind = c.kind;
        // The params must agree with the kind written into the job: both describe the same work,
        // and the request given to run_job below carries these same params.
        JobParams params = kind == "install"  ? JobParams(CatalogInstall{app_input()})
                           : kind == "export" ? JobParams(CatalogExport{app_input()})
                                              : JobParams(OpenExportsFolder{});
        std::string id = std::string("notify-") + c.name;
        world.state.jobs->with([&](auto& jobs) {
            // The title is padded with blanks on purpose. The expected text starts with "App:", so
            // the notification has to trim it.
            jobs[id] = queued_job(id, " App ", "s", "Добавлено в очередь", 1, kind, params);
        });
        // The job is put into the list without an enqueue, so its cancel flag is registered by
        // hand, and before the cancel that may follow.
        register_cancel_flag(world.state, id);
        if (c.cancel_first)
            ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, id)).ok());
        world.await_void(run_job(world.services, world.state, steps.steps(world.state), {id, params}));
        // The notification is posted and not shown directly, so this has to run before the
        // notifier is looked at. Without it the silent cases would pass for the wrong reason.
        main_thread.run_all();
        if (!c.want) {
            EXPECT_TRUE(notifier.shown.empty());
            continue;
        }
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0], std::make_pair(std::string("Dravin"), *c.want));
    }
}

// The download fails with the same cancel text as in the test of a cancel during the download, but
// the cancel comes from cancel_every_job. That must not count as the job's end: the pending record
// stays, no history entry is written and no cancelled event is sent.
TEST_F(Executor, AJobTheQuitStoppedStaysPending)
{
    steps.during_download = [this](const std::string&) {
        cancel_every_job(world.state);
        steps.download = fail(download_cancelled_text);
    };
    auto id = run_install();
    EXPECT_EQ(world.cache().pending_jobs.size(), 1u);
    EXPECT_FALSE(history_of(id));
    EXPECT_NE(progress_of(world, id).back().rfind("cancelled", 0), 0u);
}

TEST_F(Executor, TheLoopTakesRequestsInOrderUntilTheChannelCloses)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(world.await(enqueue_catalog_install(world.services, world.state, app_input())).ok());
    auto loop = asio::co_spawn(world.runtime().executor(),
                               run_job_executor(world.services, world.state, world.state.job_sender,
                                                steps.steps(world.state)),
                               asio::use_future);
    // A successful install sends three events, device, install and complete, so nine mean that the
    // third job has sent its final one. Closing the channel earlier could cut off requests still
    // waiting.
    while (world.events.payloads("install-progress").size() < 9)
        std::this_thread::yield();
    world.state.job_sender->close();
    loop.get();
    EXPECT_EQ(world.cache().action_history.size(), 3u);
    // Each job's first report follows the final event of the one before.
    std::vector<std::string> order;
    // Taken over all jobs without filtering by id, so two jobs running at once would show as mixed
    // triples, for example four "running" before the first "done".
    for (const auto& event : world.events.payloads("install-progress"))
        order.push_back(event["status"]);
    EXPECT_EQ(order, (std::vector<std::string>{"running", "running", "done", "running", "running", "done", "running",
                                               "running", "done"}));
}

}  // namespace
}  // namespace dravin
