// A request line through the headless protocol and the dispatcher, against parsing and
// writing the same JSON alone.

#include "common/json_document.h"
#include "common/json_writer.h"
#include "main/headless/headless_platform.h"
#include "main/headless/line_protocol.h"
#include "runtime/runtime.h"
#include "shell/dispatcher.h"

#include "unit/shell/named_command_table.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

const std::string sync_request = R"({"id":1,"cmd":"get_app_version_info","args":{}})";
const std::string task_request = R"({"id":2,"cmd":"list_install_jobs","args":{}})";

// A stream that forgets what it is given, so the benchmark measures no growing buffer.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Harness {
    dravin::Runtime runtime{2, 1};
    NullBuffer buffer;
    std::ostream out{&buffer};
    dravin::LineWriter writer{out};
    dravin::Dispatcher dispatcher;
    dravin::LineProtocol protocol{dispatcher, writer};

    static dravin::CommandTable table()
    {
        dravin::CommandTable t = dravin::testing::named_table();
        t.list_install_jobs = []() -> dravin::CommandTask<std::vector<dravin::InstallJob>> {
            co_return std::vector<dravin::InstallJob>{};
        };
        return t;
    }
    Harness() : dispatcher(table(), runtime.executor()) {}
};

void BM_SyncCommandRoundTrip(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state)
        harness.protocol.handle_line(sync_request);
}
BENCHMARK(BM_SyncCommandRoundTrip);

void BM_TaskCommandRoundTrip(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state) {
        harness.protocol.handle_line(task_request);
        harness.protocol.wait_until_answered();
    }
}
BENCHMARK(BM_TaskCommandRoundTrip);

// The JSON work alone: parse the request, order it as the page would, write the answer line.
void BM_ParseAndWriteOnly(benchmark::State& state)
{
    for (auto _ : state) {
        auto parsed = dravin::parse_json_document(sync_request);
        dravin::JsonNode view = dravin::with_page_member_order(std::move(*parsed));
        benchmark::DoNotOptimize(view);
        dravin::JsonWriter writer;
        writer.begin_object().key("id").unsigned_integer(1).key("ok").boolean(true).key("value");
        writer.begin_object().key("version").string("1.0.1").key("build").string("1").key("beta").boolean(true).end_object();
        writer.end_object();
        std::string line = writer.take();
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ParseAndWriteOnly);

}  // namespace

BENCHMARK_MAIN();
