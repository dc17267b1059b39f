/*
 * Feeds request lines to the headless program through HeadlessHarness and checks the exit code and
 * the JSON answers, one to a line. A run returns only once the program has exited, so the tests
 * see its complete output and never a partial one. Each test builds its own harness, and with it
 * fresh data, home and tools folders. The two tests that send many requests sort or count the ids
 * instead of comparing positions, so they hold whatever order the answers come in.
 */
#include "integration/headless_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sys/wait.h>

namespace dravin {
namespace {

using testing::HeadlessHarness;
using testing::RequestFeed;

TEST(HeadlessProtocol, VersionInfoRoundTrip)
{
    HeadlessHarness harness;
    auto run = harness.run({R"({"id":1,"cmd":"get_app_version_info","args":{}})"});
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], R"({"id":1,"ok":true,"value":{"version":"1.0.1","build":"1","beta":true}})");
}

TEST(HeadlessProtocol, MalformedLinesAreAnsweredAndTheHarnessGoesOn)
{
    HeadlessHarness harness;
    auto run = harness.run({
        "not json",
        R"([1,2])",
        R"({"id":2})",
        R"({"id":3,"cmd":5})",
        R"({"id":"four","cmd":"get_app_version_info","args":[]})",
        R"({"id":5,"cmd":"Get_App_Version_Info","args":{}})",
        "",
        R"({"id":6,"cmd":"get_app_version_info"})",
    });
    EXPECT_EQ(run.exit_code, 0);
    // Eight lines go in and seven answers come out: the empty line gets none, which is why the
    // answer to id 6 is at index 6.
    ASSERT_EQ(run.lines.size(), 7u);
    // rfind with start position 0 can match only at the beginning, so it gives 0 for this prefix
    // and npos otherwise. The text after the prefix is left open.
    EXPECT_EQ(run.lines[0].rfind(R"({"id":null,"ok":false,"error":"Запрос не является JSON)", 0), 0u) << run.lines[0];
    EXPECT_EQ(run.lines[1], R"({"id":null,"ok":false,"error":"Запрос должен быть JSON-объектом"})");
    EXPECT_EQ(run.lines[2], R"({"id":2,"ok":false,"error":"В запросе нет текстового поля cmd"})");
    EXPECT_EQ(run.lines[3], R"({"id":3,"ok":false,"error":"В запросе нет текстового поля cmd"})");
    EXPECT_EQ(run.lines[4], R"({"id":"four","ok":false,"error":"Поле args должно быть JSON-объектом"})");
    EXPECT_EQ(run.lines[5], R"({"id":5,"ok":false,"error":"Command Get_App_Version_Info not found"})");
    EXPECT_EQ(run.lines[6], R"({"id":6,"ok":true,"value":{"version":"1.0.1","build":"1","beta":true}})");
}

TEST(HeadlessProtocol, EveryTaskAnswersBeforeExit)
{
    HeadlessHarness harness;
    std::vector<std::string> requests;
    for (int i = 0; i < 50; ++i)
        requests.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"cancel_install_job","args":{"jobId":null}})");
    // The watcher's first pass and the update check are put off for an hour: on a loaded
    // machine a run can outlast their usual start, and their events are no answers.
    auto run = harness.run(requests, "--watcher-periods-ms 3600000,3600000 --ota-delay-ms 3600000");
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.lines.size(), 50u);
    std::vector<int> ids;
    for (const auto& line : run.lines) {
        EXPECT_NE(line.find("invalid args `jobId` for command `cancel_install_job`"), std::string::npos) << line;
        auto id = line.find(R"({"id":)");
        EXPECT_EQ(id, 0u) << line;
        // The prefix is six characters long, so substr(6) starts at the number and stoi stops at
        // the comma: {"id":17,"ok" gives 17. Without the check, a line of another shape could make
        // either call throw.
        if (id == 0)
            ids.push_back(std::stoi(line.substr(6)));
    }
    // Each request answered once.
    std::sort(ids.begin(), ids.end());
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    // Comparing the sorted ids as a whole catches a missing, a doubled and a foreign id alike.
    EXPECT_EQ(ids, expected);
}

// A thousand requests arrive in one burst while answers are written from the main thread
// (the synchronous commands) and the runtime (the tasks): each is answered exactly once,
// each answer on a line of its own.
TEST(HeadlessProtocol, ABurstOfRequestsIsAnsweredOnceEach)
{
    constexpr int count = 1000;
    HeadlessHarness harness;
    std::vector<std::string> requests;
    for (int i = 0; i < count; ++i) {
        // Even ids take the synchronous command and odd ids the task, 500 of each, so both writers
        // are busy through the whole burst.
        if (i % 2 == 0)
            requests.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"get_app_version_info","args":{}})");
        else
            requests.push_back(R"({"id":)" + std::to_string(i) +
                               R"(,"cmd":"cancel_install_job","args":{"jobId":null}})");
    }
    auto run = harness.run(requests, "--watcher-periods-ms 3600000,3600000 --ota-delay-ms 3600000", RequestFeed::Pipe);
    EXPECT_EQ(run.exit_code, 0);
    std::map<int, int> answers;
    for (const auto& line : run.lines) {
        // With exceptions off, a broken line becomes a discarded value, which is no object. Two
        // answers mixed on one line therefore fail the check below instead of throwing.
        auto value = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(value.is_object() && value.contains("id") && value["id"].is_number_integer())
            << "not one whole answer: " << line;
        ++answers[value["id"].get<int>()];
    }
    EXPECT_EQ(run.lines.size(), std::size_t(count));
    // A missing id reads as 0, because operator[] inserts it, and a doubled one as 2. Together
    // with the line count this leaves no room for foreign ids.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(answers[i], 1) << "id " << i;
}

TEST(HeadlessProtocol, UnknownOptionIsRefused)
{
    HeadlessHarness harness;
    auto run = harness.run({}, "--bogus x");
    EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
}  // namespace dravin
