// cache.json on a full disk, through dravin-headless: the data folder is a small tmpfs that
// the test fills. A failed save is answered or named in the job's final event, never passed
// over; a job end kept in memory is written by the next save that succeeds. Skipped where
// mounting is not allowed.

#include "fakes/fake_tools.h"
#include "fakes/ipa_builder.h"
#include "integration/device_harness.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/mount.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeToolFolder;
using testing::HeadlessHarness;
using testing::LiveHeadless;
using testing::request;

constexpr const char* disk_full_text = "No space left on device (os error 28)";

class FullDisk : public ::testing::Test {
protected:
    FullDisk() : tools_(harness_.tools_dir())
    {
        tools_.install_app_store_client();
        for (const char* tool : {"ideviceinfo", "idevicepair", "ideviceinstaller"})
            tools_.install(tool);
        ipa_ = harness_.root() / "Game.ipa";
        EXPECT_TRUE(testing::write_zip(ipa_, testing::app_ipa("Game", {{"CFBundleIdentifier", "com.example.game"}})));
    }
    void SetUp() override
    {
        if (::mount("tmpfs", harness_.data_dir().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk cases need one";
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount2(harness_.data_dir().c_str(), MNT_DETACH);
    }

    // Takes every byte left on the data folder's disk.
    void fill_disk()
    {
        std::ofstream filler(filler_path(), std::ios::binary | std::ios::app);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), block.size()))
            filler.flush();
        filler.close();
        // A last small write may still fit in a partly used page.
        for (int byte = 0; byte < 4096; ++byte) {
            std::ofstream more(filler_path(), std::ios::binary | std::ios::app);
            if (!more.put('\0') || !more.flush())
                break;
        }
    }
    void free_disk() { fs::remove(filler_path()); }
    fs::path filler_path() const { return harness_.data_dir() / "filler"; }

    json cache() const
    {
        std::ifstream file(harness_.data_dir() / "cache.json");
        return json::parse(file, nullptr, false);
    }
    std::size_t installs() const
    {
        std::size_t count = 0;
        for (const auto& call : tools_.invocations())
            count += call["program"] == "ideviceinstaller" && call["args"].size() == 2 && call["args"][0] == "install";
        return count;
    }
    json answer(LiveHeadless& live, int id, const json& line)
    {
        live.send(line.dump());
        auto answered = live.wait_answer(id);
        EXPECT_TRUE(answered) << line.dump();
        return answered ? *answered : json();
    }

    HeadlessHarness harness_;
    FakeToolFolder tools_;
    fs::path ipa_;
    bool mounted_ = false;
};

json call(int id, const char* command, json args = json::object())
{
    return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

TEST_F(FullDisk, AnEnqueueThatCannotBeRecordedQueuesNothing)
{
    tools_.script({{"ideviceinstaller", {{{"when", {"install"}}, {"steps", {{{"out", "Install: Complete"}}}}}}}});
    fill_disk();
    auto run = harness_.run({call(1, "enqueue_local_install", {{"path", ipa_.string()}}).dump(),
                             call(2, "enqueue_open_exports_folder").dump(), call(3, "list_install_jobs").dump()});
    ASSERT_EQ(run.exit_code, 0);
    auto by_id = testing::answers(run);
    EXPECT_EQ(by_id[1], json({{"id", 1}, {"ok", false}, {"error", disk_full_text}}));
    EXPECT_EQ(by_id[2], json({{"id", 2}, {"ok", false}, {"error", disk_full_text}}));
    EXPECT_EQ(by_id[3]["value"], json::array());
    EXPECT_EQ(installs(), 0u);
}

TEST_F(FullDisk, ASignOutThatCannotBeWrittenAnswersTheSystemsText)
{
    fill_disk();
    auto run = harness_.run({call(1, "logout_apple").dump()});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(testing::answers(run)[1], json({{"id", 1}, {"ok", false}, {"error", disk_full_text}}));
    free_disk();
    run = harness_.run({call(1, "logout_apple").dump()});
    EXPECT_EQ(testing::answers(run)[1], json({{"id", 1}, {"ok", true}, {"value", nullptr}}));
}

TEST_F(FullDisk, EndsThatCannotBeWrittenAreReportedAndWrittenByTheNextSave)
{
    // The first install runs long enough to fill the disk under it; the second fails.
    tools_.script({{"ideviceinstaller",
                    {{{"when", {"install"}}, {"times", 1},
                      {"steps", json::array({{{"out", "Install: CreatingStagingDirectory (5%)"}}, {{"sleep_ms", 800}},
                                             {{"out", "Install: Complete"}}})}},
                     {{"when", {"install"}}, {"times", 1},
                      {"steps", json::array({{{"out", "Install: CreatingStagingDirectory (5%)"}}, {{"sleep_ms", 800}},
                                             {{"err", "ERROR: Install failed. Got error \"Bad\""}}})},
                      {"exit", 1}},
                     {{"when", {"install"}},
                      {"steps", json::array({{{"out", "Install: CreatingStagingDirectory (5%)"}}, {{"sleep_ms", 30000}}})}}}}});
    LiveHeadless live(harness_);
    std::string done = answer(live, 1, call(1, "enqueue_local_install", {{"path", ipa_.string()}}))["value"];
    std::string failed = answer(live, 2, call(2, "enqueue_local_install", {{"path", ipa_.string()}}))["value"];
    std::string cancelled = answer(live, 3, call(3, "enqueue_local_install", {{"path", ipa_.string()}}))["value"];
    ASSERT_TRUE(live.wait_progress(done, "message", "Установка на iPhone"));
    fill_disk();

    const std::string unsaved = std::string("Итог задачи не записан: ") + disk_full_text;
    auto done_event = live.wait_progress(done, "status", "done");
    ASSERT_TRUE(done_event);
    EXPECT_EQ((*done_event)["payload"]["error"], unsaved);
    auto failed_event = live.wait_progress(failed, "status", "failed");
    ASSERT_TRUE(failed_event);
    EXPECT_EQ((*failed_event)["payload"]["error"],
              "ideviceinstaller завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите "
              "попытку.\n" +
                  unsaved)
        << (*failed_event).dump();

    // A retry that cannot be written answers the system's text. A cancel of a running job is
    // answered once the run has ended cancelled; its card says that the end was not written.
    EXPECT_EQ(answer(live, 4, call(4, "retry_install_job", {{"jobId", failed}})),
              json({{"id", 4}, {"ok", false}, {"error", disk_full_text}}));
    ASSERT_TRUE(live.wait_progress(cancelled, "message", "Установка на iPhone"));
    EXPECT_EQ(answer(live, 5, call(5, "cancel_install_job", {{"jobId", cancelled}})),
              json({{"id", 5}, {"ok", true}, {"value", nullptr}}));
    auto cancelled_event = live.wait_progress(cancelled, "message", "Загрузка отменена");
    ASSERT_TRUE(cancelled_event);
    EXPECT_EQ((*cancelled_event)["payload"]["error"], unsaved);

    // The program keeps the ends meanwhile: the history lists them, the failed job stays
    // failed, and nothing of it reached the disk.
    auto listed = answer(live, 6, call(6, "list_action_history"));
    std::map<std::string, std::string> history;
    for (const auto& entry : listed["value"])
        history[entry["id"]] = entry["status"];
    EXPECT_EQ(history, (std::map<std::string, std::string>{{done, "done"}, {failed, "failed"}, {cancelled, "cancelled"}}));
    auto jobs = answer(live, 7, call(7, "list_install_jobs"));
    for (const auto& job : jobs["value"])
        if (job["id"] == failed)
            EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(cache()["pending_jobs"].size(), 3u);

    // The next save that succeeds writes every end it kept: here the retry's, which then takes
    // the failed job's entry out again until the retried run ends.
    free_disk();
    auto retried = answer(live, 8, call(8, "retry_install_job", {{"jobId", failed}}));
    EXPECT_EQ(retried["value"], failed);
    json kept = cache();
    EXPECT_EQ(kept["pending_jobs"].size(), 1u);
    EXPECT_EQ(kept["action_history"].size(), 2u);
    // Its second run under way: the second time it reports 5 %.
    int reports = 0;
    ASSERT_TRUE(live.wait_for([&](const json& v) {
        return v.value("event", "") == "install-progress" && v["payload"]["job_id"] == failed &&
               v["payload"]["message"] == "Установка на iPhone" && ++reports == 2;
    }));
    EXPECT_EQ(answer(live, 9, call(9, "cancel_install_job", {{"jobId", failed}}))["ok"], true);
    ASSERT_TRUE(live.wait_for([&](const json& v) {
        return v.value("event", "") == "install-progress" && v["payload"]["job_id"] == failed &&
               v["payload"]["message"] == "Загрузка отменена";
    }));
    EXPECT_EQ(live.finish(), 0);
    json stored = cache();
    ASSERT_TRUE(stored.is_object());
    EXPECT_TRUE(stored["pending_jobs"].empty());
    std::map<std::string, std::string> written;
    for (const auto& entry : stored["action_history"])
        written[entry["id"]] = entry["status"];
    EXPECT_EQ(written,
              (std::map<std::string, std::string>{{done, "done"}, {failed, "cancelled"}, {cancelled, "cancelled"}}));

    // So no ended job runs again at the next start.
    const std::size_t runs = installs();
    auto again = harness_.run({call(1, "list_install_jobs").dump()});
    EXPECT_EQ(testing::answers(again)[1]["value"], json::array());
    EXPECT_EQ(installs(), runs);
}

}  // namespace
}  // namespace dravin
