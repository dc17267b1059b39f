/*
 * Checks the in-memory state around jobs: cancel flags by job id, the account caches, the progress
 * cells and the status texts. Tests that need a whole AppState build one through fresh_state; the
 * progress tests work on bare ProgressCells.
 */
#include "shell/app_state.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace dravin {
namespace {

AppState fresh_state()
{
    // Static, so the context outlives the channels whose executor refers to it. It is never run,
    // as these tests send nothing.
    static boost::asio::io_context io;
    return make_app_state(std::make_shared<JobChannel>(io.get_executor(), job_channel_capacity));
}

TEST(CancelFlags, RegisterCheckUnregister)
{
    AppState state = fresh_state();
    EXPECT_FALSE(is_job_cancelled(state, "never"));

    CancelFlag old_flag = register_cancel_flag(state, "job");
    old_flag->store(true);
    EXPECT_TRUE(is_job_cancelled(state, "job"));

    // The old flag was set to true just above, so a reused flag would make the new job look
    // cancelled from its start.
    CancelFlag new_flag = register_cancel_flag(state, "job");
    EXPECT_FALSE(is_job_cancelled(state, "job")) << "re-registering puts a fresh flag in place";
    EXPECT_TRUE(old_flag->load()) << "the old holder keeps the old flag";
    EXPECT_NE(old_flag, new_flag);
    EXPECT_EQ(state.cancel_flags->with([](auto& flags) { return flags.size(); }), 1u);

    unregister_cancel_flag(state, "job");
    // An id that was never registered is ignored.
    unregister_cancel_flag(state, "missing");
    EXPECT_FALSE(is_job_cancelled(state, "job"));
}

TEST(AccountCaches, ClearEmptiesBoth)
{
    AppState state = fresh_state();
    // Clearing caches that are still empty has to work too.
    clear_account_caches(state);
    state.account_cache->with([](auto& cache) { cache["a"].push_back(nlohmann::json(1)); });
    state.app_key_cache->with([](auto& cache) { cache["bundle:x"] = std::vector<std::string>{"1"}; });
    clear_account_caches(state);
    EXPECT_TRUE(state.account_cache->with([](auto& cache) { return cache.empty(); }));
    EXPECT_TRUE(state.app_key_cache->with([](auto& cache) { return cache.empty(); }));
}

TEST(ProgressCells, PercentIsClamped)
{
    struct Case {
        double in, want;
    };
    // Values outside 0 to 100 go to the nearer end: -5 becomes 0 and 150 becomes 100. NaN compares
    // false with every bound, so plain range checks would let it through; it has to be stored as
    // 0.
    for (auto [in, want] : {Case{-5, 0}, Case{150, 100}, Case{42.5, 42.5}, Case{std::nan(""), 0}}) {
        ProgressCells cells;
        store_reported_percent(cells, in);
        EXPECT_EQ(cells.reported_percent.with([](double v) { return v; }), want) << in;
    }
}

TEST(ProgressCells, ByteCountKeepsTheLargest)
{
    auto stored = [](ProgressCells& cells) { return cells.largest_total_bytes.with([](auto v) { return v; }); };
    ProgressCells cells;
    store_max_byte_count(cells, 0);
    EXPECT_FALSE(stored(cells)) << "zero is ignored";
    store_max_byte_count(cells, 500);
    // A smaller later count must not lower the stored one: after 500, 300 changes nothing.
    store_max_byte_count(cells, 300);
    EXPECT_EQ(stored(cells), 500u);
    store_max_byte_count(cells, 0);
    EXPECT_EQ(stored(cells), 500u);

    ProgressCells rising;
    store_max_byte_count(rising, 300);
    store_max_byte_count(rising, 500);
    EXPECT_EQ(stored(rising), 500u);
}

TEST(JobStatus, ActiveAndTexts)
{
    EXPECT_TRUE(is_active(JobStatus::Queued));
    EXPECT_TRUE(is_active(JobStatus::Running));
    EXPECT_FALSE(is_active(JobStatus::Done));
    EXPECT_FALSE(is_active(JobStatus::Failed));
    EXPECT_FALSE(is_active(JobStatus::Cancelled));
    EXPECT_STREQ(job_status_text(JobStatus::Cancelled), "cancelled");
    EXPECT_STREQ(session_state_text(SessionState::Needs2fa), "needs_2fa");
}

}  // namespace
}  // namespace dravin
