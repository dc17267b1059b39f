/*
 * Checks when WebProcessRestarts stops asking for a reload: the third end within a minute gives
 * up, and that verdict stays. Each case feeds its ends in order to one object, because a verdict
 * depends on the ends before it.
 */
#include "platform/linux/gui/web_process_restarts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace dravin {
namespace {

using Verdict = WebProcessRestarts::Verdict;
using std::chrono::seconds;

// verdicts[i] is the answer expected for the end at ends_at[i].
struct Case {
    const char* name;
    std::vector<int> ends_at;  // seconds since the window opened
    std::vector<Verdict> verdicts;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WebProcessRestartsTest : public ::testing::TestWithParam<Case> {};

TEST_P(WebProcessRestartsTest, ReloadsUntilThreeEndsFallWithinAMinute)
{
    const Case& c = GetParam();
    WebProcessRestarts restarts;
    // Made-up time points need no waiting, and even a minute before the first end still lies after
    // the clock's epoch.
    auto start = WebProcessRestarts::Clock::time_point{} + seconds(1000);
    std::vector<Verdict> verdicts;
    for (int at : c.ends_at)
        verdicts.push_back(restarts.on_end(start + seconds(at)));
    EXPECT_EQ(verdicts, c.verdicts);
}

// In spread_out the end at 100 has only the one at 50 within its minute, so two count and it
// reloads.
INSTANTIATE_TEST_SUITE_P(
    Ends, WebProcessRestartsTest,
    ::testing::Values(
        Case{"one", {0}, {Verdict::Reload}},
        Case{"two_at_once", {0, 0}, {Verdict::Reload, Verdict::Reload}},
        Case{"three_at_once", {0, 1, 2}, {Verdict::Reload, Verdict::Reload, Verdict::GiveUp}},
        Case{"third_just_inside_the_minute", {0, 30, 59}, {Verdict::Reload, Verdict::Reload, Verdict::GiveUp}},
        // The first end has left the minute when the third comes.
        Case{"third_a_minute_after_the_first", {0, 30, 60}, {Verdict::Reload, Verdict::Reload, Verdict::Reload}},
        Case{"spread_out", {0, 50, 100, 150, 200}, std::vector<Verdict>(5, Verdict::Reload)},
        Case{"given_up_stays", {0, 1, 2, 500}, {Verdict::Reload, Verdict::Reload, Verdict::GiveUp, Verdict::GiveUp}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravin
