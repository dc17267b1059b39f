/*
 * Checks which percent a download shows while the client runs, and that the ticker beside it ends
 * with the run. The table test plays each case as steps on its own link: a step is a tick with a
 * made-up elapsed time and byte count, or a line of client output. Both kinds work on the link's
 * shared cells, so the order of steps matters. After a step the recorded "install-progress" events
 * are counted, and where one is due the newest is compared. The second test runs the coroutine on
 * a real executor and watches the cells' use count.
 */
#include "jobs/download_ticker.h"

#include "fakes/recording_event_sink.h"
#include "jobs/job_progress.h"
#include "runtime/runtime.h"
#include "shell/services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace dravin {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t mib = 1024 * 1024;

class TickerFixture : public ::testing::Test {
protected:
    TickerFixture() : runtime(1, 1)
    {
        services.events = &events;
        state = make_app_state(std::make_shared<JobChannel>(runtime.executor(), job_channel_capacity));
        InstallJob job;
        // Both tests pass this same id to job_progress_link, so the two have to be changed
        // together.
        job.id = "job-1";
        state.jobs->with([&](auto& jobs) { jobs.emplace(job.id, job); });
    }

    // Declared first, so it exists before the constructor body asks for its executor, and is
    // destroyed last, after the state whose channel was given that executor.
    Runtime runtime;
    RecordingEventSink events;
    Services services;
    AppState state;
};

// One step of a download: a tick of the ticker, or a line of the client's output.
struct Step {
    std::optional<std::chrono::milliseconds> tick_at;  // none: `line` is a client line
    std::optional<std::uint64_t> found_bytes;
    std::string line;
    std::optional<std::string> want_message;  // none: no event
    // On the job's scale, not the client's: the link maps 0 to 100 onto 0 to 85, so a client
    // figure of 50% is expected here as 42.5.
    double want_job_percent = 0;
};

// With the time alone the step expects silence. The elapsed time is handed to the ticker instead
// of being waited for, so a tick at 120 s costs nothing.
Step tick(std::chrono::milliseconds at, std::optional<std::string> message = std::nullopt, double job_percent = 0,
          std::optional<std::uint64_t> found = std::nullopt)
{
    return Step{.tick_at = at, .found_bytes = found, .line = {}, .want_message = message, .want_job_percent = job_percent};
}

// A client line in this table is expected to send an event, so message and percent have no
// defaults.
Step client(std::string line, std::string message, double job_percent)
{
    return Step{.tick_at = std::nullopt, .found_bytes = std::nullopt, .line = std::move(line),
                .want_message = std::move(message), .want_job_percent = job_percent};
}

TEST_F(TickerFixture, EstimatesMeasuresAndDefersToTheClient)
{
    struct Case {
        const char* name;
        std::uint64_t baseline = 0;
        std::optional<std::uint64_t> total_bytes;  // as the client's output reported it
        std::vector<Step> steps;
    };
    // The estimate is 2 plus 0.35 for each whole second, capped at 18: 2700ms counts as 2 s and
    // gives 2.7, shown as 3% and sent as 2.7 * 0.85 = 2.295, while 46 s would give 18.1 and is cut
    // to 18. A measured share is bytes over total: 23 of 200 is 11.5, shown as 12%, and 25 of 200
    // is 12.5, also shown as 12%. The message is rounded, the job percent is not.
    const Case cases[] = {
        {"nothing in the first two seconds", 0, std::nullopt,
         {tick(350ms), tick(1400ms), tick(1999ms)}},
        {"the estimate creeps, whole seconds only, rounded half to even", 0, std::nullopt,
         {tick(2000ms, "Загрузка IPA… 3%", 2.295), tick(2700ms, "Загрузка IPA… 3%", 2.295),
          tick(3100ms, "Загрузка IPA… 3%", 2.5925), tick(4000ms, "Загрузка IPA… 3%", 2.89),
          tick(5000ms, "Загрузка IPA… 4%", 3.1875)}},
        {"the estimate stops at 18", 0, std::nullopt,
         {tick(46s, "Загрузка IPA… 18%", 15.3), tick(120s, "Загрузка IPA… 18%", 15.3)}},
        {"the client's higher figure silences the estimate", 0, std::nullopt,
         {client("50%", "Загрузка IPA… 50%", 42.5), tick(10s), tick(60s)}},
        {"an equal figure is sent again", 0, std::nullopt,
         {client("3.4%", "Загрузка IPA… 3%", 2.89), tick(4s, "Загрузка IPA… 3%", 2.89)}},
        {"measured bytes replace the client's own higher figure", 0, 100 * mib,
         {client("60%", "Загрузка IPA… 60%", 51), tick(350ms, "Загрузка IPA… 25%", 21.25, 25 * mib),
          client("working", "working", 21.25)}},
        {"measured halves go to the even number", 0, 200,
         {tick(350ms, "Загрузка IPA… 12%", 9.775, 23), tick(700ms, "Загрузка IPA… 12%", 10.625, 25),
          tick(1050ms, "Загрузка IPA… 14%", 11.475, 27)}},
        {"more bytes than the total is 100", 0, 100 * mib,
         {tick(350ms, "Загрузка IPA… 100%", 85, 150 * mib)}},
        {"the baseline counts until a fresh file appears", 300 * mib, 400 * mib,
         {tick(350ms, "Загрузка IPA… 75%", 63.75), tick(700ms, "Загрузка IPA… 1%", 0.85, 4 * mib),
          tick(1050ms, "Загрузка IPA… 2%", 1.7, 8 * mib)}},
        {"a file within 10 MiB of the baseline is no fresh file", 300 * mib, 400 * mib,
         {tick(350ms, "Загрузка IPA… 75%", 63.75, 295 * mib)}},
        {"no total and no file: the estimate", 0, std::nullopt,
         {tick(3s, "Загрузка IPA… 3%", 2.5925, 5 * mib)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink belongs to the fixture and outlives a case, so the events of the case before
        // are dropped.
        events.clear();
        // A new link for each case keeps the figures of one case from silencing the estimates of
        // the next.
        auto link = job_progress_link(services, state, "job-1", "download", 0, 85);
        if (c.total_bytes)
            store_max_byte_count(*link.cells, *c.total_bytes);
        DownloadTicker ticker(link, c.baseline);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const auto& step = c.steps[i];
            // Counted before the step, so that an event sent by this very step can be told from
            // the earlier ones.
            auto before = events.payloads("install-progress").size();
            if (step.tick_at)
                ticker.tick(step.found_bytes, *step.tick_at);
            else
                handle_tool_output_line(step.line, link);
            auto sent = events.payloads("install-progress");
            if (!step.want_message) {
                EXPECT_EQ(sent.size(), before);
                continue;
            }
            // Fatal on purpose: without a new event, back() would read an older event, or none at
            // all.
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back()["message"], *step.want_message);
            EXPECT_NEAR(sent.back()["percent"].get<double>(), step.want_job_percent, 1e-9);
            EXPECT_EQ(sent.back()["phase"], "download");
            EXPECT_EQ(sent.back()["status"], "running");
        }
    }
}

TEST_F(TickerFixture, TheTickerStopsOnEveryWayOutOfTheRun)
{
    struct Case {
        const char* name;
        bool throws;
    };
    const Case cases[] = {{"the run answers", false}, {"the run throws", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = job_progress_link(services, state, "job-1", "download", 0, 85);
        // The inputs hold a second reference to the cells, which moves into the coroutine below;
        // the local link keeps the first.
        DownloadTickerInputs inputs{.link = link, .search_dirs = {}, .bundle_id = "com.example.app",
                                    .app_store_id = std::nullopt, .baseline_bytes = 0};
        bool throws = c.throws;
        auto run = [throws]() -> boost::asio::awaitable<ToolOutcome> {
            // Long enough for the ticker to be waiting on its timer.
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 400ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
            if (throws)
                throw std::runtime_error("the runner broke");
            co_return ToolOutcome{};
        };
        // The future carries an exception of the coroutine over to this thread, where get() throws
        // it again.
        auto outcome = boost::asio::co_spawn(runtime.executor(), run_beside_ticker(std::move(inputs), run),
                                             boost::asio::use_future);
        if (c.throws)
            EXPECT_THROW(outcome.get(), std::runtime_error);
        else
            EXPECT_NO_THROW(outcome.get());
        // The ticker lets go of the run's cells once it has ended: at once after an answer,
        // within a tick after an exception.
        for (int i = 0; c.throws && i < 400 && link.cells.use_count() > 1; ++i)
            std::this_thread::sleep_for(5ms);
        // One reference is the local link itself, so any higher count means that something of the
        // run still holds the cells.
        EXPECT_EQ(link.cells.use_count(), 1);
    }
}

}  // namespace
}  // namespace dravin
