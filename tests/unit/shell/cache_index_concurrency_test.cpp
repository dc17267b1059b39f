// Overlapping load→change→save cycles from many threads. Also run under ThreadSanitizer.

#include "shell/cache_index.h"

#include "persisted_state_fixture.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace dravin {
namespace {

using CacheIndexConcurrencyTest = PersistedStateTest;

// Four threads add pending jobs, history entries and accounts to one index file while a reader
// keeps loading it. Every cycle must build on the last saved state, or a writer would overwrite
// what another had just added.
TEST_F(CacheIndexConcurrencyTest, ManyWritersLoseNothingAndReadersNeverSeeATornFile)
{
    constexpr int writers = 4;
    constexpr int rounds = 20;  // kept small: the suite also runs under ThreadSanitizer
    std::atomic<bool> writing{true};
    std::atomic<int> torn_reads{0};
    std::jthread reader([&] {
        std::size_t seen = 0;
        while (writing) {
            // Jobs are only added in this test, so the count can fall between two loads only if
            // the later one failed.
            std::size_t now = load_app_cache(services).pending_jobs.size();
            // A reader that met a half-written file would get the empty index.
            if (now < seen)
                ++torn_reads;
            seen = now;
        }
    });
    {
        // The enclosing scope joins the writers: a jthread joins in its destructor, so none is
        // still saving when the reader is told to stop.
        std::vector<std::jthread> threads;
        for (int writer = 0; writer < writers; ++writer) {
            threads.emplace_back([&, writer] {
                for (int round = 0; round < rounds; ++round) {
                    // Writer and round make the id unique, from 0-0 to 3-19, so a lost update
                    // leaves a gap in the final counts.
                    std::string id = std::to_string(writer) + "-" + std::to_string(round);
                    EXPECT_TRUE(add_pending_job(services, PendingJobRecord{.id = "job-" + id, .kind = "install", .title = id}));
                    InstallJob job;
                    job.id = "history-" + id;
                    EXPECT_TRUE(add_history_entry(services, job, "done", std::nullopt, std::nullopt));
                    ASSERT_TRUE(remember_account(services, "user-" + id + "@mail.com"));
                }
            });
        }
    }
    writing = false;
    // Joined by hand, since torn_reads is final only after the reader's last load.
    reader.join();

    AppCache cache = load_app_cache(services);
    std::set<std::string> jobs, history, accounts;
    for (const auto& job : cache.pending_jobs)
        jobs.insert(job.id);
    for (const auto& entry : cache.action_history)
        history.insert(entry.id);
    for (const auto& account : cache.apple_accounts)
        accounts.insert(account.email);
    // 4 writers times 20 rounds give 80 of each kind; counting sets keeps a repeated id from
    // hiding a lost one.
    EXPECT_EQ(jobs.size(), std::size_t{writers * rounds});
    EXPECT_EQ(history.size(), std::size_t{writers * rounds});
    EXPECT_EQ(accounts.size(), std::size_t{writers * rounds});
    EXPECT_EQ(torn_reads, 0);
}

TEST_F(CacheIndexConcurrencyTest, SettingsChangesFromManyThreadsKeepEachOthersMembers)
{
    ASSERT_TRUE(save_settings(services, *load_settings(services)));
    {
        std::vector<std::jthread> threads;
        // This thread sets detailed_errors and the next one the device id. If a change wrote back
        // a copy loaded before the other's save, one of the two members could fall back to its old
        // value.
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                ASSERT_TRUE(change_settings(services, [](AppSettings& s) { s.detailed_errors = true; }));
        });
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                ASSERT_TRUE(change_settings(services, [](AppSettings& s) { s.selected_device_udid = "udid"; }));
        });
        threads.emplace_back([&] {
            for (int round = 0; round < 40; ++round)
                ASSERT_TRUE(load_settings(services));
        });
    }
    auto settings = load_settings(services);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->detailed_errors);
    EXPECT_EQ(settings->selected_device_udid, "udid");
}

}  // namespace
}  // namespace dravin
