/*
 * Checks how a progress report reaches both the job table and the "install-progress" event.
 * Reports arrive directly through emit_install_progress or through a link, which maps a step's own
 * 0 to 100 onto that step's share of the whole job: 50 on a link from 0 to 85 becomes 42.5. Tool
 * output goes through handle_tool_output_line, which drops log noise and turns other lines into
 * messages and figures. The link's cells keep the reported percent and the largest total between
 * lines, so the order of the lines matters.
 */
#include "jobs/job_progress.h"

#include "fakes/recording_event_sink.h"
#include "runtime/runtime.h"
#include "shell/services.h"

#include <gtest/gtest.h>

#include <functional>

namespace dravin {
namespace {

// Holds a single job, job-1, and the sink that records what is sent, so a test can compare the
// table with the events after each report.
class JobProgress : public ::testing::Test {
protected:
    JobProgress() : runtime(1, 1)
    {
        services.events = &events;
        state = make_app_state(std::make_shared<JobChannel>(runtime.executor(), job_channel_capacity));
        InstallJob job;
        job.id = "job-1";
        job.phase = "queue";
        job.message = "Добавлено в очередь";
        job.kind = "install";
        // Set beforehand so that EmitClampsStoresAndSends can see a report without an error clear
        // it.
        job.error = "old failure";
        state.jobs->with([&](auto& jobs) { jobs.emplace(job.id, job); });
    }

    // Returns a copy, so a test can keep it and compare it with the table later. An unknown id
    // makes at() throw std::out_of_range.
    InstallJob job(const std::string& id = "job-1")
    {
        return state.jobs->with([&](auto& jobs) { return jobs.at(id); });
    }

    nlohmann::json last_event()
    {
        auto payloads = events.payloads("install-progress");
        // With nothing sent this is a JSON null; looking up a key in it gives null again, so a
        // comparison with an expected value fails instead of crashing.
        return payloads.empty() ? nlohmann::json() : payloads.back();
    }

    // The link is bound to job-1; start and end are the bounds of the step's share in the job's
    // overall percent.
    JobProgressLink link(const std::string& phase, double start, double end)
    {
        return job_progress_link(services, state, "job-1", phase, start, end);
    }

    // Declared before state because the job channel is built on this runtime's executor. Members
    // are destroyed in reverse order, so state goes first and the runtime last.
    Runtime runtime;
    RecordingEventSink events;
    Services services;
    AppState state;
};

TEST_F(JobProgress, EmitClampsStoresAndSends)
{
    struct Case {
        const char* name;
        double percent;
        double want;
    };
    const Case cases[] = {
        {"below the range", -5, 0},
        {"above the range", 150, 100},
        {"inside", 42.5, 42.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emit_install_progress(services, state, "job-1", "download", c.percent, "m", JobStatus::Running, std::nullopt);
        EXPECT_EQ(job().percent, c.want);
        EXPECT_EQ(last_event()["percent"], c.want);
    }
    // The loop leaves the values of its last case behind, which is why the event below is expected
    // to hold 42.5.
    auto stored = job();
    EXPECT_EQ(stored.phase, "download");
    EXPECT_EQ(stored.status, JobStatus::Running);
    EXPECT_FALSE(stored.error.has_value()) << "a report without an error clears the earlier one";
    EXPECT_EQ(last_event(), nlohmann::json::parse(R"({"job_id":"job-1","phase":"download","percent":42.5,
        "message":"m","status":"running","error":null})"));
}

TEST_F(JobProgress, UnknownIdStillSendsTheEvent)
{
    emit_install_progress(services, state, "nobody", "failed", 0, "x", JobStatus::Failed, "boom");
    // The unknown id adds no row, and the row of job-1 keeps its phase; the report shows up in the
    // event alone.
    EXPECT_EQ(state.jobs->with([](auto& jobs) { return jobs.size(); }), 1u);
    EXPECT_EQ(job().phase, "queue");
    EXPECT_EQ(last_event()["job_id"], "nobody");
    EXPECT_EQ(last_event()["error"], "boom");
}

// A job that has ended keeps its end: a later report of a step (its own, a tool line through
// its link, a ticker's estimate) changes nothing and sends nothing. The run's final event is an
// end itself and still replaces it.
TEST_F(JobProgress, AnEndedJobKeepsItsEnd)
{
    // Made while the job is still queued, so the calls through it below act like a tool that is
    // still writing after the job's end.
    auto run_link = link("download", 0, 85);
    struct Case {
        const char* name;
        std::function<void()> report;
    };
    const Case reports[] = {
        {"a step's report", [&] {
             emit_install_progress(services, state, "job-1", "purchase", 0, "Привязка приложения к Apple ID",
                                   JobStatus::Running, std::nullopt);
         }},
        {"a queued status", [&] {
             emit_install_progress(services, state, "job-1", "queue", 0, "Добавлено в очередь", JobStatus::Queued,
                                   std::nullopt);
         }},
        {"a tool's figure", [&] { handle_tool_output_line("downloading 50%", run_link); }},
        {"a tool's line", [&] { handle_tool_output_line("Working", run_link); }},
        {"the ticker's estimate", [&] { emit_link_progress(run_link, "Загрузка IPA… 60%", 60); }},
    };
    // From the second pass on, the job has already ended when the next end arrives, so this also
    // shows one end replacing another.
    for (JobStatus end : {JobStatus::Done, JobStatus::Failed, JobStatus::Cancelled}) {
        emit_install_progress(services, state, "job-1", "cancelled", 0, "Установка отменена", end,
                              end == JobStatus::Failed ? std::optional<std::string>("boom") : std::nullopt);
        // A copy of the row right after the end; the late reports must leave each compared field
        // equal to it.
        const InstallJob ended = job();
        for (const auto& report : reports) {
            SCOPED_TRACE(std::string(job_status_text(end)) + ", " + report.name);
            // Drops the end's own event, so an empty list afterwards means that the late report
            // sent nothing.
            events.clear();
            report.report();
            EXPECT_TRUE(events.payloads("install-progress").empty());
            EXPECT_EQ(job().status, end);
            EXPECT_EQ(job().phase, ended.phase);
            EXPECT_EQ(job().message, ended.message);
            EXPECT_EQ(job().percent, ended.percent);
            EXPECT_EQ(job().error, ended.error);
        }
    }
    // The run's own end after the cancel's: the kind's text replaces the cancel's.
    emit_install_progress(services, state, "job-1", "cancelled", 0, "Загрузка отменена", JobStatus::Cancelled,
                          std::nullopt);
    EXPECT_EQ(job().message, "Загрузка отменена");
    EXPECT_EQ(last_event()["message"], "Загрузка отменена");
}

TEST_F(JobProgress, OutputLines)
{
    const std::string latin(200, 'a');
    // 180 characters but 360 bytes in UTF-8. Passing uncut shows that the limit counts characters,
    // while the 200 Latin letters are cut to 180 plus an ellipsis.
    std::string cyrillic;
    for (int i = 0; i < 180; ++i)
        cyrillic += "ж";
    struct Case {
        const char* name;
        std::string phase;
        double start, end;
        std::vector<std::string> lines;
        // When false, the line must send nothing and the two expected values after it are not
        // looked at.
        bool want_event;
        std::string want_message;
        double want_percent;
    };
    // Expected percents are on the job's scale: 40% on a link from 85 to 99 is 85 + 14 * 0.4 =
    // 90.6. A line without a figure takes the link's last reported percent, which starts at the
    // link's lower bound.
    const Case cases[] = {
        {"coloured word on an install link", "install", 85, 99, {"\x1b[1;32mCopying\x1b[0m"}, true, "Copying", 85},
        {"plain line at 0 is lifted to 1", "install", 0, 99, {"Installing"}, true, "Installing", 1},
        {"long Latin line is cut", "install", 0, 99, {latin}, true, latin.substr(0, 180) + "…", 1},
        {"180 Cyrillic characters stay whole", "install", 0, 99, {cyrillic}, true, cyrillic, 1},
        {"progress figure on a download link", "download", 0, 85, {"50%"}, true, "Загрузка IPA… 50%", 42.5},
        {"plain line keeps the figure's percent", "download", 0, 85, {"50%", "working"}, true, "working", 42.5},
        {"JSON log line", "download", 0, 85, {R"({"level":"info"})"}, false, "", 0},
        {"level= log line", "download", 0, 85, {"time=1 level=debug msg=x"}, false, "", 0},
        {"bare word download", "download", 0, 85, {"DownLoad"}, false, "", 0},
        {"bare word purchase", "download", 0, 85, {"PURCHASE"}, false, "", 0},
        {"only colour codes", "download", 0, 85, {"\x1b[0m"}, false, "", 0},
        // The stock client's text mode: a path's digits are no figure.
        {"text-mode log line", "download", 0, 85,
         {"\x1b[90m3:04PM\x1b[0m \x1b[32mINF\x1b[0m \x1b[36moutput=\x1b[0m/home/u/2/5/12345_1.0.ipa \x1b[36msuccess=\x1b[0mtrue"},
         false, "", 0},
        {"an install step's figure is no download", "install", 85, 99, {"Install: CopyingApplication (40%)"}, true,
         "Установка на iPhone", 90.6},
        {"an install step without a figure", "install", 85, 99, {"Install: Complete"}, true, "Install: Complete", 85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // A new link for each case starts with fresh cells. Otherwise the 40% of one install case
        // would carry over to the next, which expects 85.
        auto run_link = link(c.phase, c.start, c.end);
        for (const auto& line : c.lines)
            handle_tool_output_line(line, run_link);
        auto sent = events.payloads("install-progress");
        if (!c.want_event) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back()["message"], c.want_message);
        EXPECT_DOUBLE_EQ(sent.back()["percent"].get<double>(), c.want_percent);
        EXPECT_EQ(sent.back()["phase"], c.phase);
        EXPECT_EQ(sent.back()["status"], "running");
        EXPECT_EQ(job().message, c.want_message);
    }
}

TEST_F(JobProgress, FigureWithSizesKeepsTheLargestTotal)
{
    auto run_link = link("download", 0, 85);
    handle_tool_output_line("10.0 MB / 100.0 MB", run_link);
    // Also 10%, but of a smaller total: the reported percent stays 10 and the stored total must
    // not drop to 50 MB.
    handle_tool_output_line("5 MB / 50 MB", run_link);
    auto total = run_link.cells->largest_total_bytes.with([](auto& cell) { return cell; });
    ASSERT_TRUE(total.has_value());
    // MB in a tool line counts as 1024 * 1024 bytes.
    EXPECT_EQ(*total, 100ull * 1024 * 1024);
    EXPECT_DOUBLE_EQ(run_link.cells->reported_percent.with([](double& p) { return p; }), 10.0);
}

TEST_F(JobProgress, LinkEstimateDoesNotMoveTheReportedPercent)
{
    auto run_link = link("download", 0, 85);
    // report_link_percent stores the percent in the link's cells as well as sending it;
    // emit_link_progress only sends.
    report_link_percent(run_link, "Загрузка IPA… 20%", 20);
    emit_link_progress(run_link, "Загрузка IPA… 60%", 60);
    // 60% of the range from 0 to 85 is 51, while the cell still holds the 20 reported before.
    EXPECT_DOUBLE_EQ(last_event()["percent"].get<double>(), 51.0);
    EXPECT_DOUBLE_EQ(run_link.cells->reported_percent.with([](double& p) { return p; }), 20.0);
    // 170 is clamped to 100 before it is stored and mapped, so the event stops at the link's upper
    // bound, 85.
    report_link_percent(run_link, "x", 170);
    EXPECT_DOUBLE_EQ(run_link.cells->reported_percent.with([](double& p) { return p; }), 100.0);
    EXPECT_DOUBLE_EQ(last_event()["percent"].get<double>(), 85.0);
}

}  // namespace
}  // namespace dravin
