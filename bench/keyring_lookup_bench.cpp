// The heap over 25,000 get_ipatool_random_passphrase calls against a real gnome-keyring in a
// private D-Bus session (the benchmark runs itself again inside one). Each call reads the
// random key from the Secret Service; heap_bytes_per_lookup should stay near 0.

#include "fakes/fake_environment.h"
#include "fakes/keyring_session.h"
#include "fakes/scratch_folder.h"
#include "platform/linux/core/secret_service_store.h"
#include "shell/keychain_passphrase.h"
#include "shell/services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>

namespace {

constexpr int lookups = 25'000;
constexpr int warm_up_lookups = 500;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_RandomPassphraseLookups(benchmark::State& state)
{
    dravin::ScratchFolder scratch;
    dravin::FakeEnvironment environment(scratch.path());
    std::filesystem::create_directories(environment.data);
    dravin::SecretServiceStore store;
    dravin::Services services{.environment = &environment, .credentials = &store};
    services.legacy_passphrase = "";
    // The first call makes and stores the key; the later ones only read it.
    for (int i = 0; i < warm_up_lookups; ++i) {
        if (!dravin::get_ipatool_random_passphrase(services)) {
            state.SkipWithError("the keyring did not answer");
            return;
        }
    }
    for (auto _ : state) {
        std::size_t before = heap_in_use();
        for (int i = 0; i < lookups; ++i)
            benchmark::DoNotOptimize(dravin::get_ipatool_random_passphrase(services));
        std::size_t after = heap_in_use();
        double growth = after > before ? static_cast<double>(after - before) : 0.0;
        state.counters["heap_growth_bytes"] = growth;
        state.counters["heap_bytes_per_lookup"] = growth / lookups;
    }
    state.counters["lookups"] = lookups;
}
BENCHMARK(BM_RandomPassphraseLookups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DRAVIN_IN_KEYRING_SESSION")) {
        dravin::ScratchFolder scratch;
        std::string command = "DRAVIN_IN_KEYRING_SESSION=1 exec " +
                              dravin::shell_quote(std::filesystem::read_symlink("/proc/self/exe").string());
        for (int i = 1; i < argc; ++i)
            command += " " + dravin::shell_quote(argv[i]);
        int status = dravin::run_in_keyring_session(scratch.path(), command);
        if (status == 97)
            std::fprintf(stderr, "gnome-keyring could not be started\n");
        return status;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
