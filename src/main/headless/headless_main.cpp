// dravin-headless: the whole backend without a window, driven by JSON lines on stdin.
// Integration tests and anyone checking the backend talk to it exactly as the page would.

#include "catalog/curl_http_client.h"
#include "jobs/job_progress.h"
#include "main/background_tasks.h"
#include "main/command_bodies.h"
#include "main/data_folder_guard.h"
#include "main/headless/headless_platform.h"
#include "main/headless/line_protocol.h"
#include "main/start_up_files.h"
#include "platform/linux/core/desktop_folder_opener.h"
#include "platform/application.h"
#include "platform/linux/core/linux_environment.h"
#include "platform/linux/core/linux_update_launcher.h"
#include "platform/linux/core/signed_release.h"
#include "platform/linux/core/proc_process_probe.h"
#include "platform/linux/core/secret_service_store.h"
#include "platform/linux/core/sodium_data_protection.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/dispatcher.h"
#include "shell/services.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Options {
    dravin::EnvironmentOverrides overrides;
    std::optional<std::string> service_url;
    std::optional<std::string> ca_file;
    dravin::WatcherPeriods watcher_periods;
    std::optional<std::string> update_keys;
    std::chrono::milliseconds ota_delay = dravin::ota_startup_delay;
    std::optional<std::chrono::milliseconds> http_timeout;
};

// "FIRST,BETWEEN" in milliseconds.
std::optional<dravin::WatcherPeriods> parse_periods(const std::string& text)
{
    auto comma = text.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    try {
        std::size_t used = 0;
        long first = std::stol(text.substr(0, comma), &used);
        if (used != comma)
            return std::nullopt;
        std::string rest = text.substr(comma + 1);
        long between = std::stol(rest, &used);
        if (used != rest.size() || first < 0 || between < 0)
            return std::nullopt;
        return dravin::WatcherPeriods{std::chrono::milliseconds(first), std::chrono::milliseconds(between)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Without --service-url the harness talks to no real host: a closed loopback port answers
// every request of the watcher and the update check with a refusal.
constexpr const char* unreachable_service_url = "https://127.0.0.1:1/dravin";

constexpr const char* usage =
    "usage: dravin-headless [--data-dir DIR] [--home DIR] [--tools-dir DIR] [--service-url URL] [--ca-file FILE]"
    " [--watcher-periods-ms FIRST,BETWEEN] [--ota-delay-ms DELAY] [--update-keys HEX,…] [--http-timeout-ms LIMIT]";

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        std::string value = argv[++i];
        if (name == "--data-dir")
            options.overrides.data_dir = std::filesystem::absolute(value);
        else if (name == "--home")
            options.overrides.home_dir = std::filesystem::absolute(value);
        else if (name == "--tools-dir")
            options.overrides.tools_dir = std::filesystem::absolute(value);
        else if (name == "--service-url")
            options.service_url = value;
        else if (name == "--ca-file")
            options.ca_file = value;
        else if (name == "--watcher-periods-ms") {
            auto periods = parse_periods(value);
            if (!periods)
                return std::nullopt;
            options.watcher_periods = *periods;
        }
        else if (name == "--update-keys")
            options.update_keys = value;
        else if (name == "--ota-delay-ms") {
            auto periods = parse_periods(value + ",0");
            if (!periods)
                return std::nullopt;
            options.ota_delay = periods->first_pass;
        }
        else if (name == "--http-timeout-ms") {
            // Caps every HTTPS request's time-out, so a test of a stalled peer ends soon.
            auto periods = parse_periods(value + ",0");
            if (!periods)
                return std::nullopt;
            options.http_timeout = periods->first_pass;
        }
        else
            return std::nullopt;
    }
    return options;
}

std::filesystem::path executable_dir()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

// The resumption task, telling when it has put every pending job back.
boost::asio::awaitable<void> resume_then_mark(dravin::BackgroundTasks::ChannelTask resume, dravin::Services& services,
                                              dravin::AppState& state, std::shared_ptr<dravin::JobChannel> sender,
                                              std::atomic<bool>* resumed)
{
    co_await resume(services, state, std::move(sender));
    resumed->store(true);
}

// Whether every command still unanswered may be one that waits on a store call stuck for
// longer than the grace a quit gives it: such calls are left, as the desktop program leaves
// them when its loop ends.
bool only_stuck_store_calls_wait(dravin::Runtime& runtime, const dravin::LineProtocol& protocol)
{
    auto busy = runtime.store_lane().busy_for();
    if (!busy || *busy < dravin::store_call_grace)
        return false;
    return static_cast<std::size_t>(protocol.outstanding()) <= runtime.store_lane().waiting();
}

bool jobs_idle(dravin::AppState& state)
{
    return state.jobs->with([](auto& jobs) {
        for (const auto& [id, job] : jobs) {
            if (dravin::is_active(job.status))
                return false;
        }
        return true;
    });
}

// The harness has no window; ending the program (after a self-update starts) ends the
// process at once with the code, as the desktop program's event loop would.
class HeadlessApplication final : public dravin::Application {
public:
    explicit HeadlessApplication(dravin::LineWriter& writer) : writer_(writer) {}
    dravin::MainWindow* find_window(std::string_view) override { return nullptr; }
    const dravin::IconImage* default_window_icon() override { return nullptr; }
    void exit(int code) override
    {
        writer_.flush();
        std::_Exit(code);
    }

private:
    dravin::LineWriter& writer_;
};

}  // namespace

int main(int argc, char** argv)
{
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << usage << '\n';
        return 2;
    }
    auto update_keys = dravin::parse_release_public_keys(options->update_keys.value_or(dravin::built_in_update_keys));
    if (!update_keys) {
        std::cerr << "dravin-headless: --update-keys: " << update_keys.error_text() << '\n';
        return 2;
    }
    std::ios::sync_with_stdio(false);
    // Standard input is tied to standard output: every getline on the reader thread would
    // flush std::cout outside the writer's lock, and a line being written could go out twice
    // or be split. Only the LineWriter touches std::cout.
    std::cin.tie(nullptr);

    dravin::LinuxEnvironment environment(dravin::LinuxEnvironment::process_variables(), executable_dir(),
                                         options->overrides);
    // First of all: a second program on the same folder stops here, having changed nothing.
    auto folder_lock = dravin::guard_data_folder(environment, "dravin-headless");
    if (!folder_lock)
        return 1;
    dravin::Runtime runtime(dravin::program_worker_threads, dravin::program_blocking_threads);
    dravin::QueueMainThread main_thread;
    dravin::LineWriter writer(std::cout);
    dravin::LineEventSink events(writer);
    dravin::SystemClock clock;
    // Without a reachable Secret Service the store's own failure texts are the answers.
    dravin::SecretServiceStore credentials;
    dravin::SodiumDataProtection data_protection(credentials);
    dravin::JobOutputSink job_output;
    dravin::DesktopFolderOpener folder_opener;
    dravin::ProcProcessProbe processes;
    dravin::CurlHttpClient http(options->ca_file, options->http_timeout);
    dravin::Ed25519UpdateTrust update_trust(std::move(*update_keys));
    dravin::LinuxUpdateLauncher update_launcher;
    HeadlessApplication application(writer);

    auto job_channel = std::make_shared<dravin::JobChannel>(runtime.executor(), dravin::job_channel_capacity);
    dravin::AppState state = dravin::make_app_state(job_channel);
    dravin::Services services{
        .clock = &clock,
        .environment = &environment,
        .credentials = &credentials,
        .data_protection = &data_protection,
        .events = &events,
        .main_thread = &main_thread,
        .runtime = &runtime,
        .application = &application,
        .tool_output = &job_output,
        .processes = &processes,
        .folder_opener = &folder_opener,
        .http = &http,
        .service_url = options->service_url ? options->service_url->c_str() : unreachable_service_url,
        .update_trust = &update_trust,
        .update_launcher = &update_launcher,
    };
    // Before a request or a background task can write a file.
    dravin::tidy_files_at_start(services);
    dravin::Dispatcher dispatcher(dravin::make_command_table(services, state), runtime.executor());
    dravin::LineProtocol protocol(dispatcher, writer);
    // As in the desktop program's setup, minus the window: resumption, executor, watchers.
    // The queue is idle only once the jobs of the last run are back in it.
    dravin::BackgroundTasks tasks = dravin::make_background_tasks(options->watcher_periods, options->ota_delay);
    std::atomic<bool> resumed{!tasks.resume_pending_jobs};
    if (tasks.resume_pending_jobs) {
        tasks.resume_pending_jobs = [resume = tasks.resume_pending_jobs, &resumed](
                                        dravin::Services& s, dravin::AppState& st,
                                        std::shared_ptr<dravin::JobChannel> sender) {
            return resume_then_mark(resume, s, st, std::move(sender), &resumed);
        };
    }
    dravin::start_background_tasks(tasks, services, state, job_channel);

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line))
            main_thread.post([&protocol, line] { protocol.handle_line(line); });
        // Let the main thread take every line first, then wait for the answers and the queue.
        main_thread.post([&main_thread, &protocol, &state, &resumed, &runtime] {
            std::thread([&main_thread, &protocol, &state, &resumed, &runtime] {
                auto answered = [&] { return protocol.outstanding() == 0 || only_stuck_store_calls_wait(runtime, protocol); };
                while (!answered() || !resumed.load() || !jobs_idle(state))
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                main_thread.quit();
            }).detach();
        });
    });

    main_thread.run();
    reader.join();
    runtime.stop();
    // A store call still waiting on its bus may yet touch the services: end without them.
    if (runtime.abandoned_store_call()) {
        writer.flush();
        std::_Exit(0);
    }
    return 0;
}
