/*
 * Checks which catalog versions an Apple ID holds, by comparing each version's external id with
 * the list that a scripted ipatool client prints. A test scripts the client with rules matched on
 * arguments, awaits a probing call and compares the result. Where remembering matters, it also
 * looks at the recorded runs of the client and at app_key_cache in the world's state. The script
 * has to be set before the probe is awaited, because the probe is what starts the client. Lists
 * stay in the cache for as long as a CatalogWorld lives, so a case that must start with nothing
 * remembered needs a world of its own.
 */
#include "catalog/purchase_probes.h"

#include "catalog_world.h"
#include "fakes/stock_client_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dravin {
namespace {

using nlohmann::json;
using testing::CatalogWorld;

// The inner object is dumped to text because the client's answer is a printed line, not nested
// JSON. For ids {"x"} the step is an "out" whose value is the string
// {"externalVersionIdentifiers":["x"],"success":true}.
json success_line(const std::vector<std::string>& ids)
{
    return {{"out", json{{"success", true}, {"externalVersionIdentifiers", ids}}.dump()}};
}

// A list-versions rule that answers `ids` after `sleep_ms`.
json list_rule(std::vector<std::string> when, const std::vector<std::string>& ids, int sleep_ms = 0)
{
    // The vector is taken by value, so the insertion changes only this copy: {"-i", "42"} becomes
    // {"list-versions", "-i", "42"}. The words need not be neighbours in the real call, which has
    // "--format json" between the command and "-i".
    when.insert(when.begin(), "list-versions");
    return {{"when", when}, {"steps", json::array({{{"sleep_ms", sleep_ms}}, success_line(ids)})}};
}

// The bundle is the same for all entries made here, so they differ only in store id, version and
// external id. There is no in_store mark, which is what sets these entries apart from the store's
// own version in the RestoreProbeItems tests.
json archived_version(std::string app_store_id, std::string version, std::string external_id)
{
    return {{"app_store_id", app_store_id}, {"bundle_id", "com.example.app"}, {"version", version},
            {"external_version_id", external_id}};
}

// Counts the largest number of overlapping runs. Each run adds +1 at its start and -1 at its end;
// the running sum over the sorted edges is the number of open runs. Runs 0-150, 100-250 and
// 150-300 give the sums 1, 2, 1, 2, 1, 0, so the answer is 2. No runs give 0.
std::size_t most_at_once(const std::vector<json>& runs)
{
    std::vector<std::pair<std::int64_t, int>> edges;
    for (const auto& run : runs) {
        edges.emplace_back(run["start_us"].get<std::int64_t>(), 1);
        edges.emplace_back(run["end_us"].get<std::int64_t>(), -1);
    }
    // Pairs compare by time and then by step, and -1 sorts ahead of +1. In the other order two
    // runs that merely follow each other would count as overlapping and could break the upper
    // bound checked below.
    std::sort(edges.begin(), edges.end());  // an end before a start at the same instant
    int now = 0, most = 0;
    for (const auto& [time, step] : edges)
        most = std::max(most, now += step);
    return static_cast<std::size_t>(most);
}

TEST(ProbeVersionsInPurchases, AtMostEightRunsAtOnceAndAnswersRemembered)
{
    CatalogWorld world;
    VersionEntries entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back(archived_version(std::to_string(1000 + i), "1." + std::to_string(i), "ext" + std::to_string(i)));
    // Every other application holds its version.
    json rules = json::array();
    // Even applications list their own external id and odd ones list "other", so ext4 is found and
    // ext3 is not: ten of twenty are held. The 150 ms delay keeps runs open long enough to
    // overlap.
    for (int i = 0; i < 20; ++i)
        rules.push_back(list_rule({"-i", std::to_string(1000 + i)}, {i % 2 ? "other" : "ext" + std::to_string(i)}, 150));
    world.tools.script({{"ipatool", rules}});

    auto held = world.await(probe_versions_in_purchases(world.services, world.state, entries, false));
    ASSERT_EQ(held.size(), 10u);
    // Runs may finish in any order, but the result keeps the order of the entries: held[3] must be
    // ext6.
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i]["external_version_id"], "ext" + std::to_string(2 * i));
    auto runs = world.tools.run_times();
    ASSERT_EQ(runs.size(), 20u);
    EXPECT_LE(most_at_once(runs), max_parallel_probes);
    // The upper bound alone would also pass if the probes ran one after another, so this line
    // requires that some of them really overlap.
    EXPECT_GE(most_at_once(runs), 2u);

    // The second call answers from memory.
    auto again = world.await(probe_versions_in_purchases(world.services, world.state, entries, false));
    EXPECT_EQ(again.size(), 10u);
    // The count stays at 20, so the ten negative answers were remembered as well as the ten
    // positive ones.
    EXPECT_EQ(world.tools.run_times().size(), 20u);
}

// More versions of one application than run at once: they share its one version list.
TEST(ProbeVersionsInPurchases, OneApplicationKeyRunsOnce)
{
    CatalogWorld world;
    VersionEntries entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back(archived_version("555", "1." + std::to_string(i), "e" + std::to_string(i)));
    // The 200 ms delay holds the single run open while the other probes for 555 come up. A probe
    // that looked only for a finished list would start a second run here.
    world.tools.script({{"ipatool", json::array({list_rule({"-i", "555"}, {"e0"}, 200)})}});
    auto held = world.await(probe_versions_in_purchases(world.services, world.state, entries, false));
    EXPECT_EQ(world.tools.run_times().size(), 1u);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["external_version_id"], "e0");
    // The lambda returns by value, so the comparison works on a copy of the map. The ten versions
    // leave one key with one whole list, not a record for each version.
    EXPECT_EQ(world.state.app_key_cache->with([](auto& cache) { return cache; }),
              (std::map<std::string, AccountVersionList>{{"555", std::vector<std::string>{"e0"}}}));
}

// The client's runs, its version read (once per executable) left out.
std::vector<json> client_runs(const testing::FakeToolFolder& tools)
{
    std::vector<json> runs;
    for (auto& call : tools.invocations()) {
        // Only a run whose entire argument list is "--version" is dropped. A run that carries that
        // word among others stays and is counted.
        if (call["args"] != json::array({"--version"}))
            runs.push_back(std::move(call));
    }
    return runs;
}

// Each case follows one entry through probe_version and checks the answer, the failure text, the
// arguments of the client and what is left in the cache.
TEST(ProbeAppVersions, Cases)
{
    using Kept = std::pair<std::string, std::vector<std::string>>;
    struct Case {
        const char* name;
        json entry;
        json rules;
        ProbeAnswer want;
        std::optional<std::vector<std::string>> want_args;  // none: the client does not run
        // The only key and list the cache may contain afterwards; none means it must be empty. An
        // empty list under a key is a remembered answer, "holds nothing", while no key means that
        // nothing was learned and a later probe has to ask again.
        std::optional<Kept> want_kept;
    };
    // Builds the arguments expected after the global flags: base({"-i", "42"}) gives list-versions
    // --format json -i 42.
    auto base = [](std::vector<std::string> tail) {
        std::vector<std::string> args = {"list-versions", "--format", "json"};
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    // The choice of question and the cache key are separate. " 42" is not purely numeric, so the
    // client is asked by the trimmed bundle com.b, yet the list is kept under " 42" as written.
    // Only an empty id moves the key to "bundle:com.b". An entry that names no external id counts
    // as held when the list has anything in it.
    const Case cases[] = {
        {"numeric id asked with -i", archived_version("42", "1", "x"), json::array({list_rule({"-i", "42"}, {"x"})}),
         ProbeAnswer::Held, base({"-i", "42"}), Kept{"42", {"x"}}},
        {"id with a space: key untrimmed, asked by bundle",
         {{"app_store_id", " 42"}, {"bundle_id", " com.b "}}, json::array({list_rule({"-b", "com.b"}, {"x"})}),
         ProbeAnswer::Held, base({"-b", "com.b"}), Kept{" 42", {"x"}}},
        {"empty id: bundle key", {{"app_store_id", ""}, {"bundle_id", "com.b"}},
         json::array({list_rule({"-b", "com.b"}, {"y"})}), ProbeAnswer::Held, base({"-b", "com.b"}),
         Kept{"bundle:com.b", {"y"}}},
        {"empty list is not found", archived_version("42", "1", ""), json::array({list_rule({"-i"}, {})}),
         ProbeAnswer::NotHeld, base({"-i", "42"}), Kept{"42", {}}},
        {"another version's id is not found", archived_version("42", "1", "x"), json::array({list_rule({"-i"}, {"w"})}),
         ProbeAnswer::NotHeld, base({"-i", "42"}), Kept{"42", {"w"}}},
        {"no id of its own matches any list", {{"app_store_id", "42"}}, json::array({list_rule({"-i"}, {"z"})}),
         ProbeAnswer::Held, base({"-i", "42"}), Kept{"42", {"z"}}},
        {"a failed run is unchecked and not kept", archived_version("42", "1", "x"),
         json::array({{{"when", {"list-versions"}}, {"exit", 1}}}), ProbeAnswer::Unchecked, base({"-i", "42"}),
         std::nullopt},
        {"no success line is unchecked and not kept", archived_version("42", "1", "x"),
         json::array({{{"when", {"list-versions"}}, {"steps", json::array({{{"out", "{\"success\":false}"}}})}}}),
         ProbeAnswer::Unchecked, base({"-i", "42"}), std::nullopt},
        {"an app never obtained holds nothing", archived_version("42", "1", "x"),
         json::array({testing::failing_rule({"list-versions"}, "license is required")}), ProbeAnswer::NotHeld,
         base({"-i", "42"}), Kept{"42", {}}},
        {"neither id nor bundle", {{"version", "1"}}, json::array(), ProbeAnswer::NotHeld, std::nullopt, std::nullopt},
        {"non-numeric id without bundle", {{"app_store_id", "abc"}}, json::array(), ProbeAnswer::NotHeld, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each case, because many of them use id 42 and a list kept by an
        // earlier case would answer without a run.
        CatalogWorld world;
        world.tools.script({{"ipatool", c.rules}});
        auto probed = world.await(probe_version(world.services, world.state, c.entry));
        EXPECT_EQ(probed.answer, c.want);
        // Both sides are booleans: the text must be empty exactly when the expected answer is not
        // Unchecked.
        EXPECT_EQ(probed.failure_text.empty(), c.want != ProbeAnswer::Unchecked) << probed.failure_text;
        auto calls = client_runs(world.tools);
        if (c.want_args) {
            ASSERT_EQ(calls.size(), 1u);
            auto args = calls[0]["args"].get<std::vector<std::string>>();
            // Guards the begin() + 3 below, which would pass the end of a shorter list. The third
            // argument, the value of the passphrase flag, is skipped and not compared.
            ASSERT_GE(args.size(), 3u);
            EXPECT_EQ(args[0], "--non-interactive");
            EXPECT_EQ(args[1], "--keychain-passphrase");
            EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()), *c.want_args);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        auto cache = world.state.app_key_cache->with([](auto& map) { return map; });
        if (c.want_kept) {
            EXPECT_EQ(cache, (std::map<std::string, AccountVersionList>{{c.want_kept->first, c.want_kept->second}}));
        } else {
            EXPECT_TRUE(cache.empty());
        }
    }
}

// A client without list-versions cannot say what the Apple ID holds: nothing is kept for the
// app, whatever release it names (this one names a newer one than it is).
TEST(ProbeAppVersions, AnOldClientLeavesNoAnswer)
{
    CatalogWorld world;
    // The list rule would give the wanted id if the client accepted list-versions, so a probe that
    // got through would return a list and fail the first check.
    world.tools.script({{"ipatool", json::array({testing::version_answer_rule(json::array({{{"out", "ipatool version 2.7.0"}}})),
                                                 list_rule({"-i", "42"}, {"x"})})},
                        {"ipatool_version", "2.1.5"}});
    EXPECT_FALSE(world.await(probe_app_versions(world.services, world.state, archived_version("42", "1", "x"))));
    // One run besides the version read: the client was tried, not ruled out beforehand by the
    // release it names.
    EXPECT_EQ(client_runs(world.tools).size(), 1u);
    EXPECT_TRUE(world.state.app_key_cache->with([](auto& map) { return map.empty(); }));
}

TEST(RestoreProbeItems, OrderFlagsAndFields)
{
    CatalogWorld world;
    json record = {{"title", "Record"}, {"icon_url", "rec.png"}};
    // The four entries differ in which fields are absent, null, blank or padded, because each of
    // these states leads to a different result below.
    VersionEntries entries = {
        {{"in_store", true}, {"app_store_id", "1"}, {"bundle_id", "com.a"}, {"version", "9.0"}, {"min_ios", "18"}},
        {{"app_store_id", "2"}, {"bundle_id", " com.a "}, {"version", "2.0"}, {"min_ios", " 15 "}, {"title", nullptr},
         {"label", "L"}, {"description", "  d  "}, {"icon_url", nullptr}, {"external_version_id", "v2"}},
        {{"app_store_id", "3"}, {"bundle_id", "com.a"}, {"version", "3.0"}, {"min_ios", "17.1"}, {"label", "L3"},
         {"external_version_id", "v3"}},
        {{"app_store_id", "4"}, {"version", "1.0"}, {"min_ios", " "}, {"description", " "}, {"external_version_id", "v4"}},
    };
    // No rule answers for application 1, yet its version 9.0 appears in the second result: the
    // in-store entry is offered without a list that names it.
    world.tools.script({{"ipatool", json::array({list_rule({"-i", "2"}, {"v2"}), list_rule({"-i", "3"}, {"v3"}),
                                                   list_rule({"-i", "4"}, {"v4"})})}});
    // The record and the entries are passed as pointers, so both must stay alive until await
    // returns.
    auto found = world.await(restore_probe_items(world.services, world.state,
                                                 {.record = &record, .app_id = "id", .app_title = "App",
                                                  .entries = &entries, .device_ios = "17", .exclude_primary = true,
                                                  .include_store_versions = true}));
    ASSERT_TRUE(found) << found.error_text();
    const auto& items = *found;
    std::vector<std::string> versions;
    for (const auto& item : items)
        versions.push_back(item.version);
    // The primary (in-store) entry is left out; compatible first, then by version.
    EXPECT_EQ(versions, (std::vector<std::string>{"2.0", "3.0", "1.0"}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "Record");  // a present non-text title does not lead to the label
    EXPECT_EQ(items[0].bundle_id, "com.a");
    EXPECT_EQ(items[0].description, "d");
    // Text fields come out trimmed: " 15 " gives "15" here, as "  d  " gave "d" above.
    EXPECT_EQ(items[0].min_ios, "15");
    // A null icon_url is present and means no icon. Only an entry without the key, like 3.0, takes
    // rec.png from the record.
    EXPECT_EQ(items[0].icon_url, std::nullopt);
    EXPECT_EQ(items[0].device_compatible, true);
    EXPECT_EQ(items[0].external_version_id, "v2");
    // This entry has no title key at all, so its label is used before the record's title.
    EXPECT_EQ(items[1].title, "L3");
    EXPECT_EQ(items[1].icon_url, "rec.png");
    // The device has 17 and the version needs 17.1, so the minor number decides. Version 2.0 needs
    // 15 and passes.
    EXPECT_EQ(items[1].device_compatible, false);
    EXPECT_EQ(items[2].min_ios, std::nullopt);
    // A blank minimum counts as no minimum, which leaves compatibility unknown, neither true nor
    // false.
    EXPECT_EQ(items[2].device_compatible, std::nullopt);
    EXPECT_EQ(items[2].description, std::nullopt);

    // Without a device nothing is compatible; with the in-store entry joined and nothing excluded.
    auto all = world.await(restore_probe_items(world.services, world.state,
                                               {.record = &record, .app_id = "id", .app_title = "App",
                                                .entries = &entries, .device_ios = std::nullopt,
                                                .exclude_primary = false, .include_store_versions = true}));
    ASSERT_TRUE(all) << all.error_text();
    versions.clear();
    for (const auto& item : *all) {
        versions.push_back(item.version);
        EXPECT_EQ(item.device_compatible, std::nullopt);
    }
    // With no compatibility to rank by, only the descending version order is left, so 3.0 now
    // comes before 2.0, the reverse of the first call.
    EXPECT_EQ(versions, (std::vector<std::string>{"9.0", "3.0", "2.0", "1.0"}));
}

// One App Store id, several versions the Apple ID holds: each is offered by its own id; the
// archived copy of the store's version is the store's own.
TEST(RestoreProbeItems, EveryVersionOfOneStoreIdIsOffered)
{
    CatalogWorld world;
    json record = {{"title", "Много версий"}};
    VersionEntries entries = {
        {{"in_store", true}, {"app_store_id", "1"}, {"bundle_id", "com.m"}, {"version", "5.0"}, {"external_version_id", "50"}},
        archived_version("1", "4.2", "42"),
        archived_version("1", "3.9", "39"),
        archived_version("1", "5.0", "50"),
    };
    // The list also names 50, so the archived 5.0 is held. It is missing from the result because
    // it matches the in-store entry that exclude_primary removes, not because the client failed to
    // list it.
    world.tools.script({{"ipatool", json::array({list_rule({"-i", "1"}, {"50", "42", "39"})})}});
    auto found = world.await(restore_probe_items(world.services, world.state,
                                                 {.record = &record, .app_id = "multi", .app_title = "Много версий",
                                                  .entries = &entries, .device_ios = std::nullopt,
                                                  .exclude_primary = true, .include_store_versions = true}));
    ASSERT_TRUE(found) << found.error_text();
    std::vector<std::string> offered;
    // An item without an external id would show as "-" and fail the comparison with readable text.
    for (const auto& item : *found)
        offered.push_back(item.version + " " + item.external_version_id.value_or("-"));
    EXPECT_EQ(offered, (std::vector<std::string>{"4.2 42", "3.9 39"}));
}

}  // namespace
}  // namespace dravin
