/*
 * Checks how a run of the client's list-versions command becomes a verdict, and how checks of one
 * key share a run. The table test feeds ready-made outcomes to read_version_list_run and starts no
 * process. The fixture's tests run a scripted fake client and ask check_version_list, several
 * times at once where sharing matters. The recorded invocations show how many runs there were, and
 * the cache shows what was kept: a list found stays until the cache is emptied, a failure is not
 * stored.
 */
#include "tools/version_list_check.h"

#include "fakes/scratch_world.h"
#include "tools/tool_messages.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

namespace dravin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

ToolOutcome succeeded(std::string output) { return ToolOutcome{.output = std::move(output), .failure = std::nullopt}; }

// The same words serve as raw and as clean output, as for a tool that prints no colour codes. The
// text is the sentence for the user and is chosen separately, so a case can show which of the two
// decides.
ToolOutcome exited(int code, std::string said, std::string text)
{
    return ToolOutcome{.output = said,
                       .failure = ToolFailure{.kind = ToolFailureKind::ExitCode, .exit_code = code,
                                              .clean_output = said, .text = std::move(text)}};
}

TEST(ReadVersionListRun, Table)
{
    const std::string general = "ipatool завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и "
                                "повторите попытку.";
    const std::string late = "ipatool не ответил вовремя (60 с). Проверьте подключение и повторите попытку.";
    struct Case {
        const char* name;
        ToolOutcome outcome;
        // Listed goes with an empty text, even after a failed run: for "license is required" the
        // "x" must not come through, since an app never obtained just has no versions. The other
        // ends carry a text to show.
        VersionListEnd want;
        std::vector<std::string> want_ids;
        std::string want_text;
    };
    // Exit code 0 is not enough: without a complete JSON line that says success is true, the check
    // fails with the text for a missing answer. A success without ids is still an answer, an empty
    // list. Ids are cleaned one by one: from 25, 2.5, " 30 " and "" only "25" and "30" remain. For
    // failed runs the tool's words pick the end, and words that are not recognised give Failed
    // with the runner's own text.
    const Case cases[] = {
        {"ids", succeeded(R"({"level":"info","externalVersionIdentifiers":["25","30"],"success":true})"),
         VersionListEnd::Listed, {"25", "30"}, ""},
        {"ids as numbers and with spaces", succeeded(R"({"success":true,"externalVersionIdentifiers":[25,2.5," 30 ",""]})"),
         VersionListEnd::Listed, {"25", "30"}, ""},
        {"an empty list holds nothing", succeeded(R"({"success":true,"externalVersionIdentifiers":[]})"),
         VersionListEnd::Listed, {}, ""},
        {"a success line without the list holds nothing", succeeded(R"({"success":true})"), VersionListEnd::Listed, {},
         ""},
        {"a cut success line", succeeded(R"({"success":true,"externalVersionIdentifiers":["25")"), VersionListEnd::Failed,
         {}, tool_no_output_text},
        {"no JSON at all", succeeded("3:04PM INF listed versions"), VersionListEnd::Failed, {}, tool_no_output_text},
        {"no success line", succeeded(R"({"success":false,"externalVersionIdentifiers":["25"]})"),
         VersionListEnd::Failed, {}, tool_no_output_text},
        {"the store's error", exited(1, R"({"error":"received error: An unknown error has occurred","success":false})", general),
         VersionListEnd::Failed, {}, general},
        {"the runner's time-out",
         ToolOutcome{.output = {}, .failure = ToolFailure{.kind = ToolFailureKind::TimedOut, .text = late}},
         VersionListEnd::Failed, {}, late},
        {"an app never obtained", exited(1, R"({"error":"license is required","success":false})", "x"),
         VersionListEnd::Listed, {}, ""},
        {"a client without list-versions", exited(1, R"(unknown command "list-versions" for "ipatool")", general),
         VersionListEnd::ClientTooOld, {}, general},
        {"a half written account",
         exited(1, "failed to get account: failed to get item: jwt.DecodeBytes() expects token of 3 or 5 parts", general),
         VersionListEnd::SessionRace, {}, general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VersionListCheck check = read_version_list_run(c.outcome);
        EXPECT_EQ(check.end, c.want);
        EXPECT_EQ(check.ids, c.want_ids);
        EXPECT_EQ(check.failure_text, c.want_text);
    }
    // The failure's sentence is appended unchanged, so the user also reads why the check did not
    // work.
    EXPECT_EQ(purchases_unchecked_message({.end = VersionListEnd::Failed, .ids = {}, .failure_text = late}),
              "Не удалось проверить покупки Apple ID. " + late);
}

class CheckVersionList : public ::testing::Test {
protected:
    // "list-versions -i 600", run by the fake client with these steps.
    ToolRunRequest listing(json steps, std::chrono::nanoseconds timeout = 60s)
    {
        world.tools.script({{"ipatool", json::array({{{"when", {"list-versions", "600"}}, {"steps", std::move(steps)}}})}});
        return ToolRunRequest{.path = (world.tools.path() / "ipatool").string(),
                              .args = {"--non-interactive", "list-versions", "--format", "json", "-i", "600"},
                              .timeout = timeout,
                              .link = std::nullopt,
                              .secrets = {}};
    }
    // `askers` checks of the key "600" at once.
    std::vector<VersionListCheck> ask_together(int askers, const ToolRunRequest& request)
    {
        // All checks are started before the first get(). Waiting inside the first loop would run
        // them one after another, and none would meet a run under way.
        std::vector<std::future<VersionListCheck>> pending;
        for (int i = 0; i < askers; ++i)
            pending.push_back(boost::asio::co_spawn(world.runtime().executor(),
                                                    check_version_list(world.services, world.state, "600", request),
                                                    boost::asio::use_future));
        std::vector<VersionListCheck> checks;
        for (auto& answer : pending)
            checks.push_back(answer.get());
        return checks;
    }
    // Counts every start that the fake client logged so far, so a test that repeats its steps has
    // to remove the log in between.
    std::size_t runs() const { return world.tools.invocations().size(); }
    // Looks at the whole cache and not just at key "600", so an entry left under another key would
    // show as well.
    bool nothing_kept() { return world.state.app_key_cache->with([](auto& cache) { return cache.empty(); }); }

    testing::ToolWorld world{4, 4};
};

TEST_F(CheckVersionList, EveryoneAskingMeanwhileWaitsForTheOneRun)
{
    // The pause holds the run open while the other askers arrive. Without it a late one could be
    // answered from the kept list, and the count of one run would not show that anybody had
    // waited.
    auto request = listing(json::array({{{"sleep_ms", 300}},
                                        {{"out", R"({"success":true,"externalVersionIdentifiers":["25"]})"}}}));
    for (const auto& check : ask_together(4, request)) {
        EXPECT_EQ(check.end, VersionListEnd::Listed);
        EXPECT_EQ(check.ids, std::vector<std::string>{"25"});
    }
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(kept_version_list(world.state, "600"), std::vector<std::string>{"25"});
    // The kept list answers without a run.
    EXPECT_EQ(world.await(check_version_list(world.services, world.state, "600", request)).ids,
              std::vector<std::string>{"25"});
    EXPECT_EQ(runs(), 1u);
}

TEST_F(CheckVersionList, AFailedRunIsEveryonesButNotKept)
{
    struct Case {
        const char* name;
        json steps;
        std::chrono::nanoseconds timeout;
        std::string want;
    };
    // The first case pauses for 300 ms so that the second asker joins the run; coming after a
    // failure it would start its own, and the count would be 2. In the second case 5 s of sleep
    // meet a limit of 1 s, which the expected text repeats.
    const Case cases[] = {
        {"an error", json::array({{{"sleep_ms", 300}}, {{"err", "Error: received error"}}, {{"exit", 1}}}), 60s,
         "ipatool завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку."},
        {"no answer in time", json::array({{{"sleep_ms", 5000}}}), 1s,
         "ipatool не ответил вовремя (1 с). Проверьте подключение и повторите попытку."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its runs from zero.
        std::filesystem::remove(world.tools.log_path());
        auto request = listing(c.steps, c.timeout);
        for (const auto& check : ask_together(2, request)) {
            EXPECT_EQ(check.end, VersionListEnd::Failed);
            EXPECT_EQ(check.failure_text, c.want);
        }
        EXPECT_EQ(runs(), 1u);
        EXPECT_TRUE(nothing_kept());
        // The next check asks again.
        world.await(check_version_list(world.services, world.state, "600", request));
        // The failure was given to both askers but not stored, so this later check started a
        // second run.
        EXPECT_EQ(runs(), 2u);
        EXPECT_TRUE(nothing_kept());
    }
}

// A sign-out or a switch that empties the cache while a run is under way: its list belongs
// to the Apple ID before, and is not kept for the next one.
TEST_F(CheckVersionList, AListFoundBeforeTheCacheWasEmptiedIsNotKept)
{
    auto request = listing(json::array({{{"sleep_ms", 400}},
                                        {{"out", R"({"success":true,"externalVersionIdentifiers":["25"]})"}}}));
    auto pending = boost::asio::co_spawn(world.runtime().executor(),
                                         check_version_list(world.services, world.state, "600", request),
                                         boost::asio::use_future);
    // The cache must be emptied after the run has begun: emptied earlier, it would have no effect
    // on this list. The client's log entry shows the start, and its 400 ms pause leaves time to
    // clear before the list is printed.
    while (runs() == 0)
        std::this_thread::sleep_for(10ms);
    clear_account_caches(world.state);
    // The asker still receives the list that its run found; only storing it is refused.
    EXPECT_EQ(pending.get().ids, std::vector<std::string>{"25"});
    EXPECT_TRUE(nothing_kept());
}

}  // namespace
}  // namespace dravin
