// The restore probe of one application with 40 archived versions under different App Store
// ids, against a fake App Store client that takes 200 ms per version list. At most eight
// runs go at once, so the floor is ceil(40 / 8) × 200 ms = 1000 ms; the goal is ≤ 1.1×.
// It runs what probe_account_restore_for_app runs once the Apple ID checks have passed:
// the record from the (loopback) vendor service, then the probes and the items.

#include "catalog/catalog_loading.h"
#include "catalog/purchase_probes.h"
#include "unit/catalog/catalog_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

using nlohmann::json;
// DRAVIN_BENCH_VERSIONS and DRAVIN_BENCH_RUN_MS change the shape for a look at the overhead.
int setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}
const int version_count = setting("DRAVIN_BENCH_VERSIONS", 40);
const int run_ms = setting("DRAVIN_BENCH_RUN_MS", 200);

void ProbeRestoreForApp(benchmark::State& bench)
{
    dravin::testing::CatalogWorld world;
    json versions = json::array({{{"in_store", true}, {"app_store_id", "1"}, {"bundle_id", "com.b"}, {"version", "9"}}});
    json rules = json::array();
    for (int i = 0; i < version_count; ++i) {
        std::string id = std::to_string(100 + i);
        versions.push_back({{"app_store_id", id}, {"bundle_id", "com.b"}, {"version", "1." + std::to_string(i)},
                            {"external_version_id", "v" + id}});
        json line = {{"success", true}, {"externalVersionIdentifiers", {"v" + id}}};
        rules.push_back({{"when", {"list-versions", "-i", id}},
                         {"steps", json::array({{{"sleep_ms", run_ms}}, {{"out", line.dump()}}})}});
    }
    world.tools.script({{"ipatool", rules}});
    world.service().reply_json("info.php", json{{"title", "B"}, {"versions", versions}}.dump());

    double total_ms = 0;
    for (auto _ : bench) {
        world.state.app_key_cache->with([](auto& cache) { cache.clear(); });
        auto started = std::chrono::steady_clock::now();
        auto catalog = world.await(dravin::load_catalog_versions(world.services, "b"));
        if (!catalog) {
            bench.SkipWithError(catalog.error_text().c_str());
            return;
        }
        auto items = world.await(dravin::restore_probe_items(world.services, world.state,
                                                             {.record = &catalog->record,
                                                              .app_id = "b",
                                                              .app_title = "B",
                                                              .entries = &catalog->versions,
                                                              .device_ios = std::nullopt,
                                                              .exclude_primary = true,
                                                              .include_store_versions = true}));
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        total_ms += elapsed;
        bench.SetIterationTime(elapsed / 1000.0);
        if (!items || items->size() != static_cast<std::size_t>(version_count)) {
            bench.SkipWithError("not every version was found");
            return;
        }
    }
    // What the fake client itself saw: how long one run took inside it, and how many overlapped.
    auto runs = world.tools.run_times();
    double inside_ms = 0;
    std::vector<std::pair<std::int64_t, int>> edges;
    for (const auto& run : runs) {
        inside_ms += (run["end_us"].get<std::int64_t>() - run["start_us"].get<std::int64_t>()) / 1000.0;
        edges.emplace_back(run["start_us"].get<std::int64_t>(), 1);
        edges.emplace_back(run["end_us"].get<std::int64_t>(), -1);
    }
    std::sort(edges.begin(), edges.end());
    int now = 0, most = 0;
    for (const auto& edge : edges)
        most = std::max(most, now += edge.second);
    bench.counters["run_ms"] = runs.empty() ? 0 : inside_ms / static_cast<double>(runs.size());
    bench.counters["most_at_once"] = most;
    double floor_ms = ((version_count + 7) / 8) * run_ms;
    double mean_ms = total_ms / static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = mean_ms;
    bench.counters["floor_ms"] = floor_ms;
    bench.counters["ratio"] = mean_ms / floor_ms;
}

BENCHMARK(ProbeRestoreForApp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
