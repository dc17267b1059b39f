// The enqueue commands, cancel and retry against a real job table, channel and cache.json,
// with the channel read by the test instead of the executor.

#include "jobs/cancel_retry.h"
#include "jobs/enqueue_commands.h"
#include "jobs/job_list.h"
#include "jobs/job_progress.h"
#include "jobs/job_records.h"
#include "shell/active_jobs.h"
#include "unit/jobs/job_world.h"

#include <fstream>
#include <future>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using testing::JobWorld;

// With the default bundle id this input passes every check of the enqueue commands, so a test that
// varies the id alone knows the id caused the refusal. Repeated calls give equal inputs, and equal
// inputs are not merged: the full-channel test queues the same one over and over and expects a job
// for each.
CatalogInstallInput app_input(std::string bundle_id = "com.example.app")
{
    return CatalogInstallInput{.title = "App", .bundle_id = std::move(bundle_id), .app_store_id = "123",
                               .in_store = true, .min_ios = "15.0", .version = "1.0"};
}

// The fixture is built anew for each test, so the job table, the channel, cache.json and the
// recorded events start empty and the exact counts below hold without any clean-up.
class QueueCommands : public ::testing::Test {
protected:
    // Writes a single byte, not an archive. That is enough, because enqueueing a local install
    // looks at the name and at whether the file exists, not at what is in it. The default name has
    // an upper-case extension, so its acceptance also shows that the extension check ignores case.
    std::string existing_ipa(const std::string& name = "Game.IPA")
    {
        auto path = world.root() / name;
        std::ofstream(path) << "x";
        return path.string();
    }
    // The job as the executor would have failed it, ready for a retry.
    void fail_job(const std::string& id)
    {
        // This marks the row in the job table as failed, and it has to come first: the history
        // entry below is made from the row as it then stands.
        emit_install_progress(world.services, world.state, id, "download", 0, "Установка не выполнена",
                              JobStatus::Failed, std::string("boom"));
        // Takes every waiting request, not just this job's. Requests a test finds afterwards can
        // therefore only come from what it does after the failure.
        world.drain_channel();
        EXPECT_TRUE(remove_pending_job(world.services, id));
        EXPECT_TRUE(add_history_entry(world.services, *world.job(id), "failed", std::nullopt, std::nullopt));
        // With the old flag gone, a retry has to register a new one before a cancel can reach the
        // job again.
        unregister_cancel_flag(world.state, id);
    }

    JobWorld world;
};

TEST_F(QueueCommands, RefusalsCreateNothing)
{
    struct Case {
        const char* name;
        // The table holds functions that make the coroutine, not the coroutine itself: an
        // awaitable can only be moved and awaited once, which an element of a const table does not
        // allow.
        std::function<asio::awaitable<Result<std::string>>(JobWorld&)> call;
        const char* text;
    };
    std::string folder_ipa = (world.root() / "folder.ipa").string();
    fs::create_directories(folder_ipa);
    // U+3000 is the ideographic space, so the blank check has to know more than ASCII white space.
    // The two wrong-extension cases create their files, which leaves the name as the only ground
    // for refusal, while "none.ipa" has a good name and so gets as far as the existence check.
    const Case cases[] = {
        {"install with a blank bundle id",
         [](JobWorld& w) { return enqueue_catalog_install(w.services, w.state, app_input(" \t\u3000")); },
         "В каталоге отсутствует bundle_id"},
        {"export with an empty bundle id",
         [](JobWorld& w) { return enqueue_catalog_export(w.services, w.state, app_input("")); },
         "В каталоге отсутствует bundle_id"},
        {"local: another extension",
         [this](JobWorld& w) { return enqueue_local_install(w.services, w.state, existing_ipa("Game.ipa.zip")); },
         "Выберите файл с расширением .ipa"},
        {"local: a name that is only the extension",
         [this](JobWorld& w) { return enqueue_local_install(w.services, w.state, existing_ipa(".ipa")); },
         "Выберите файл с расширением .ipa"},
        {"local: empty path", [](JobWorld& w) { return enqueue_local_install(w.services, w.state, ""); },
         "Выберите файл с расширением .ipa"},
        {"local: missing file",
         [](JobWorld& w) { return enqueue_local_install(w.services, w.state, (w.root() / "none.ipa").string()); },
         "Выбранный IPA не существует"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = world.await(c.call(world));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), c.text);
    }
    // All cases share one world, so these four checks cover them together: a refusal must come
    // before the row, the pending record, the request and any event.
    EXPECT_TRUE(world.await(list_install_jobs(world.state))->empty());
    EXPECT_TRUE(world.cache().pending_jobs.empty());
    EXPECT_TRUE(world.drain_channel().empty());
    EXPECT_TRUE(world.events.events().empty());
}

TEST_F(QueueCommands, CatalogInstallKeepsWhatThePageSent)
{
    // The spaces are sent on purpose. The id counts as present, yet it is stored untrimmed, as the
    // subtitle below shows, and the empty title is kept without a substitute.
    auto input = app_input("  com.example.app ");
    input.title = "";
    auto id = world.await(enqueue_catalog_install(world.services, world.state, input));
    ASSERT_TRUE(id.ok()) << id.error_text();
    EXPECT_EQ(id->size(), 36u);
    auto job = world.job(*id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->title, "");
    EXPECT_EQ(job->subtitle, "  com.example.app ");
    EXPECT_EQ(job->phase, "queue");
    EXPECT_EQ(job->message, "Добавлено в очередь");
    EXPECT_EQ(job->status, JobStatus::Queued);
    EXPECT_EQ(job->created_at, world.clock.now_unix_seconds());
    EXPECT_EQ(job->kind, "install");
    EXPECT_TRUE(job->retryable);

    // A queued job lives in three places: the row read above, the record in cache.json that
    // survives a restart, and the request the executor takes. The last two must carry the same
    // input as the page sent.
    auto pending = world.cache().pending_jobs;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, *id);
    EXPECT_EQ(pending[0].catalog_input, input);
    EXPECT_FALSE(pending[0].local_path);
    auto requests = world.drain_channel();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].job_id, *id);
    EXPECT_EQ(std::get<CatalogInstall>(requests[0].params).input, input);
    // Enqueueing reports through its return value and the job list alone; progress events begin
    // later.
    EXPECT_TRUE(world.events.events().empty());
}

TEST_F(QueueCommands, ExportAndLocalInstallValues)
{
    auto export_id = world.await(enqueue_catalog_export(world.services, world.state, app_input()));
    ASSERT_TRUE(export_id.ok());
    // An export gets a fixed subtitle, where a catalog install shows the bundle id and a local
    // install the full path.
    EXPECT_EQ(world.job(*export_id)->subtitle, "Экспорт IPA");
    EXPECT_EQ(world.job(*export_id)->message, "Добавлено в очередь загрузки");
    EXPECT_EQ(world.job(*export_id)->kind, "export");

    std::string path = existing_ipa();
    auto local_id = world.await(enqueue_local_install(world.services, world.state, path));
    ASSERT_TRUE(local_id.ok()) << local_id.error_text();
    EXPECT_EQ(world.job(*local_id)->title, "Game.IPA");
    EXPECT_EQ(world.job(*local_id)->subtitle, path);
    auto pending = world.cache().pending_jobs;
    // Records keep the order in which they were added: index 0 is the export, index 1 the local
    // install.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[1].local_path, path);
    EXPECT_EQ(world.drain_channel().size(), 2u);
}

TEST_F(QueueCommands, ClosedChannelLeavesTheJobQueuedAndPending)
{
    // The row and the record are written before the send, so a closed channel is noticed too late
    // to prevent them. The caller gets an error, but the job stays listed and its record can still
    // be resumed at the next start.
    world.state.job_sender->close();
    auto install = world.await(enqueue_catalog_install(world.services, world.state, app_input()));
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error_text(), "Очередь установок остановлена");
    auto export_job = world.await(enqueue_catalog_export(world.services, world.state, app_input()));
    EXPECT_EQ(export_job.error_text(), "Очередь загрузок остановлена");
    auto jobs = *world.await(list_install_jobs(world.state));
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& job : jobs)
        EXPECT_EQ(job.status, JobStatus::Queued);
    EXPECT_EQ(world.cache().pending_jobs.size(), 2u);
}

TEST_F(QueueCommands, FullChannelMakesTheSenderWait)
{
    // Fills the channel to the brim. Nobody reads it here, so each of these sends finds room and
    // returns at once.
    for (std::size_t i = 0; i < job_channel_capacity; ++i)
        ASSERT_TRUE(world.await(enqueue_catalog_install(world.services, world.state, app_input())).ok());
    // Started, not awaited: awaiting it here would block the test for good, since only the drain
    // further down makes room.
    auto waiting = world.start(enqueue_catalog_install(world.services, world.state, app_input()));
    // The 65th job is listed while its call waits for room.
    while (world.await(list_install_jobs(world.state))->size() < job_channel_capacity + 1)
        std::this_thread::yield();
    EXPECT_NE(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
    // The waiting send may get its request in during this drain or just after it, so the last
    // request can turn up in either batch and only the sum of both is certain.
    auto requests = world.drain_channel();
    auto answer = waiting.get();
    ASSERT_TRUE(answer->ok());
    // Must follow waiting.get(): once that call has answered, its request is surely in the channel
    // or already drained.
    auto rest = world.drain_channel();
    EXPECT_EQ(requests.size() + rest.size(), job_channel_capacity + 1);
}

TEST_F(QueueCommands, CancelRefusals)
{
    // A real queued job stands by so that the checks after the loop can show that a refused cancel
    // touches neither its status nor its flag.
    auto id = *world.await(enqueue_catalog_install(world.services, world.state, app_input()));
    struct Case {
        const char* name;
        std::string job_id;
        const char* text;
    };
    const Case cases[] = {
        {"empty", "", "Не указана задача установки"},
        {"white space only", " \n ", "Не указана задача установки"},
        {"unknown", "00000000-0000-4000-8000-000000000000", "Задача не найдена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = world.await(cancel_install_job(world.services, world.state, c.job_id));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), c.text);
    }
    EXPECT_EQ(world.job(id)->status, JobStatus::Queued);
    EXPECT_FALSE(is_job_cancelled(world.state, id));
    EXPECT_TRUE(world.events.events().empty());
}

TEST_F(QueueCommands, CancelOfAQueuedJob)
{
    auto id = *world.await(enqueue_catalog_export(world.services, world.state, app_input()));
    // Spaces around the id are trimmed.
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, " " + id + " ")).ok());
    auto job = world.job(id);
    EXPECT_EQ(job->status, JobStatus::Cancelled);
    EXPECT_EQ(job->phase, "cancelled");
    EXPECT_EQ(job->message, "Установка отменена");
    EXPECT_EQ(job->percent, 0);
    // The flag stays registered and set after the cancel. The executor still finds the request in
    // the channel, and the flag is how it learns not to run it.
    EXPECT_TRUE(is_job_cancelled(world.state, id));
    // Dropping the record at once keeps a restart from resuming a job the user has cancelled.
    EXPECT_TRUE(world.cache().pending_jobs.empty());
    auto events = world.events.payloads("install-progress");
    ASSERT_EQ(events.size(), 1u);
    // The whole object is compared, so an added, missing or renamed member fails the test, and so
    // does a null error that is left out.
    EXPECT_EQ(events[0], nlohmann::json::parse(R"({"job_id":")" + id +
                                               R"(","phase":"cancelled","percent":0,"message":"Установка отменена","status":"cancelled","error":null})"));
    // The request stays in the channel for the executor to end.
    EXPECT_EQ(world.drain_channel().size(), 1u);

    // The first cancel moved the status on from queued, so the second is refused before it can
    // send another event: the count stays at 1.
    auto again = world.await(cancel_install_job(world.services, world.state, id));
    EXPECT_EQ(again.error_text(), "Эту задачу уже нельзя отменить");
    EXPECT_EQ(world.events.payloads("install-progress").size(), 1u);
}

TEST_F(QueueCommands, RetryRefusals)
{
    auto queued = *world.await(enqueue_catalog_install(world.services, world.state, app_input()));
    std::string path = existing_ipa("Gone.ipa");
    auto local = *world.await(enqueue_local_install(world.services, world.state, path));
    // Draining inside this call also removes the request of the queued job above, which is why the
    // channel can be expected empty at the end.
    fail_job(local);
    // The file goes only after the enqueue has accepted it, so the refusal comes from the retry's
    // own look at the path.
    fs::remove(path);
    // A resumed record without parameters, failed.
    world.state.jobs->with([](auto& jobs) {
        // Put straight into the table, because the enqueue commands store parameters with each job
        // and could not produce this row.
        jobs["bare"] = queued_job("bare", "t", "s", "m", 1, "export", std::nullopt);
        jobs["bare"].status = JobStatus::Failed;
    });
    struct Case {
        const char* name;
        std::string job_id;
        std::string text;
    };
    // Retry takes the id as it is, unlike cancel, which trims it: the same id with spaces around
    // it is unknown here. The status is checked before the parameters, and the file last.
    const Case cases[] = {
        {"unknown", "nope", "Задача не найдена"},
        {"spaces around an existing id", " " + queued + " ", "Задача не найдена"},
        {"a queued job", queued, "Повторить можно только задачу с ошибкой"},
        {"no stored parameters", "bare", "Для этой задачи не сохранены параметры повтора"},
        {"local file deleted", local, "Исходный IPA больше не найден: " + path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = world.await(retry_install_job(world.services, world.state, c.job_id));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), c.text);
    }
    // A refused retry must leave the failure as it was, row and history entry both, so the user
    // can still see it and try again.
    EXPECT_EQ(world.job(local)->status, JobStatus::Failed);
    EXPECT_EQ(world.cache().action_history.size(), 1u);
    EXPECT_TRUE(world.drain_channel().empty());
}

TEST_F(QueueCommands, RetryOfAFailedJob)
{
    auto id = *world.await(enqueue_catalog_install(world.services, world.state, app_input()));
    auto created = world.job(id)->created_at;
    // Moves the time between creation and retry, so the equal created_at below proves the value
    // was kept and not stamped anew.
    world.clock.advance(100);
    fail_job(id);
    // Removes the event of the failure itself; what is recorded from here on belongs to the retry.
    world.events.clear();

    auto retried = world.await(retry_install_job(world.services, world.state, id));
    ASSERT_TRUE(retried.ok()) << retried.error_text();
    EXPECT_EQ(*retried, id);
    auto job = world.job(id);
    EXPECT_EQ(job->status, JobStatus::Queued);
    EXPECT_EQ(job->phase, "queue");
    EXPECT_EQ(job->message, "Задача запущена повторно");
    EXPECT_EQ(job->percent, 0);
    EXPECT_FALSE(job->error);
    EXPECT_EQ(job->created_at, created);
    EXPECT_TRUE(job->retryable);
    auto cache = world.cache();
    // The retry undoes both halves of the failure: the history entry goes and the pending record
    // comes back with its first creation time.
    EXPECT_TRUE(cache.action_history.empty());
    ASSERT_EQ(cache.pending_jobs.size(), 1u);
    EXPECT_EQ(cache.pending_jobs[0].created_at, created);
    EXPECT_EQ(world.drain_channel().size(), 1u);
    EXPECT_TRUE(world.events.events().empty());
    // A cancel of the retried job reaches its fresh flag.
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, id)).ok());
    EXPECT_TRUE(is_job_cancelled(world.state, id));
}

// Both retries may find the job failed at the same moment. Checking for the failed status and
// setting it to queued has to be one step under the table's lock; split in two, both calls could
// pass and the job would run twice.
TEST_F(QueueCommands, ConcurrentRetriesQueueOnce)
{
    // One round may happen to run the calls one after the other, so the race is given many
    // chances.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto id = *world.await(enqueue_catalog_install(world.services, world.state, app_input()));
        fail_job(id);
        auto first = world.start(retry_install_job(world.services, world.state, id));
        auto second = world.start(retry_install_job(world.services, world.state, id));
        auto a = *first.get();
        auto b = *second.get();
        // On two bools, unequal means exactly one success. The loser must see the status the
        // winner has already set, hence the refusal meant for a job that has not failed.
        EXPECT_NE(a.ok(), b.ok());
        EXPECT_EQ((a.ok() ? b : a).error_text(), "Повторить можно только задачу с ошибкой");
        EXPECT_EQ(world.drain_channel().size(), 1u);
    }
}

}  // namespace
}  // namespace dravin

namespace dravin {
namespace {

// A job counts as active by its status and its kind together: a cancelled export and a failed
// install have the wrong status, a running "open_exports" job the wrong kind.
TEST(ActiveJobs, QueuedAndRunningInstallOrExportJobsKeepTheWindow)
{
    testing::JobWorld world;
    EXPECT_FALSE(has_active_jobs(world.state));
    auto id = *world.await(enqueue_catalog_export(world.services, world.state, app_input()));
    EXPECT_TRUE(has_active_jobs(world.state));
    ASSERT_TRUE(world.await(cancel_install_job(world.services, world.state, id)).ok());
    EXPECT_FALSE(has_active_jobs(world.state));
    // These rows are written directly, since no command used here leads to such states without an
    // executor.
    world.state.jobs->with([](auto& jobs) {
        jobs["open"] = queued_job("open", "t", "s", "m", 1, "open_exports", OpenExportsFolder{});
        jobs["open"].status = JobStatus::Running;
        jobs["failed"] = queued_job("failed", "t", "s", "m", 1, "install", std::nullopt);
        jobs["failed"].status = JobStatus::Failed;
    });
    EXPECT_FALSE(has_active_jobs(world.state));
}

}  // namespace
}  // namespace dravin
