// Vendor requests on loopback, each with a client of its own as the program makes them, trusting
// the system bundle with the loopback certificate added against trusting that one certificate
// alone. Reading the trust store is the client's own work, so the figure is the CPU time of
// the requesting thread per request (the server runs on threads of its own). The goal: the
// system bundle costs at most twice the one certificate. DRAVIN_BENCH_REQUESTS sets the
// requests of each (default 200); one request before them is not counted.

#include "catalog/curl_http_client.h"
#include "fakes/loopback_vendor_service.h"
#include "fakes/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

using dravin::testing::LoopbackVendorService;

const char* const system_bundle = "/etc/ssl/certs/ca-certificates.crt";
enum Trust { OneCertificate, SystemBundle };
std::map<int, double> cpu_ms_per_request;

int requests()
{
    const char* value = std::getenv("DRAVIN_BENCH_REQUESTS");
    int count = value ? std::atoi(value) : 200;
    return count > 0 ? count : 200;
}

double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void VendorRequest(benchmark::State& bench, Trust trust)
{
    LoopbackVendorService service;
    service.reply_json("info.php", R"({"data":{"version":"1.0","versions":[{"min_ios":"15.0"}]}})");
    dravin::ScratchFolder folder;
    auto ca_file = folder.path() / "trusted.pem";
    {
        std::ofstream file(ca_file, std::ios::binary);
        if (trust == SystemBundle) {
            std::ifstream bundle(system_bundle, std::ios::binary);
            if (!bundle) {
                bench.SkipWithError("no system bundle (ca-certificates)");
                return;
            }
            file << bundle.rdbuf();
        }
        std::ifstream loopback(service.ca_file(), std::ios::binary);
        file << loopback.rdbuf();
    }
    dravin::CurlHttpClient client(ca_file.string());
    dravin::HttpGet request{.url = service.base_url() + "/info.php?vers=1.0.1&build=1&devkey=&id=app",
                            .max_body_bytes = 1 << 20};
    auto once = [&] {
        auto reply = client.get(request);
        if (reply.error || reply.status != 200) {
            bench.SkipWithError(reply.error ? reply.error->description.c_str() : "not 200");
            return false;
        }
        benchmark::DoNotOptimize(reply.body);
        return true;
    };
    if (!once())
        return;
    double started = thread_cpu_ms();
    for (auto _ : bench)
        if (!once())
            return;
    double per_request = (thread_cpu_ms() - started) / static_cast<double>(bench.iterations());
    bench.counters["cpu_ms"] = per_request;
    cpu_ms_per_request[trust] = per_request;
}

BENCHMARK_CAPTURE(VendorRequest, one_certificate, OneCertificate)->Iterations(requests())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VendorRequest, system_bundle, SystemBundle)->Iterations(requests())->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cpu_ms_per_request.count(OneCertificate) && cpu_ms_per_request.count(SystemBundle))
        std::printf("system bundle / one certificate, CPU per request: %.2fx (goal: at most 2x)\n",
                    cpu_ms_per_request[SystemBundle] / cpu_ms_per_request[OneCertificate]);
    return 0;
}
