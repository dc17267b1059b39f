// The restore probe of one application with 40 archived versions under different App Store
// ids, against a fake App Store client that takes 200 ms per version list. At most eight
// runs go at once, so the floor is ceil(40 / 8) × 200 ms = 1000 ms; the goal is ≤ 1.1×.
// It runs what probe_account_restore_for_app runs once the Apple ID checks have passed:
// the record from the (loopback) vendor service, then the probes and the items.

#include "catalog/catalog_loading.h"
#include "catalog/purchase_probes.h"
#include "unit/catalog/catalog_world.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using nlohmann::json;
constexpr int version_count = 40;
constexpr int run_ms = 200;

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
    world.tools().script({{"ipatool", rules}});
    world.service().reply_json("info.php", json{{"title", "B"}, {"versions", versions}}.dump());

    double total_ms = 0;
    for (auto _ : bench) {
        world.state().app_key_cache->with([](auto& cache) { cache.clear(); });
        auto started = std::chrono::steady_clock::now();
        auto catalog = world.await(dravin::load_catalog_versions(world.services(), "b"));
        if (!catalog) {
            bench.SkipWithError(catalog.error_text().c_str());
            return;
        }
        auto items = world.await(dravin::restore_probe_items(world.services(), world.state(),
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
        if (items.size() != version_count) {
            bench.SkipWithError("not every version was found");
            return;
        }
    }
    double floor_ms = ((version_count + 7) / 8) * run_ms;
    double mean_ms = total_ms / static_cast<double>(bench.iterations());
    bench.counters["wall_ms"] = mean_ms;
    bench.counters["floor_ms"] = floor_ms;
    bench.counters["ratio"] = mean_ms / floor_ms;
}

BENCHMARK(ProbeRestoreForApp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
