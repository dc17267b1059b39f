// dravin: the desktop program. One frameless window shows the page; the backend answers
// its calls, runs the background tasks and keeps running in the tray while jobs go on.
// It takes no arguments; see test_hooks.h for the two variables that tests may set.

#include "catalog/curl_http_client.h"
#include "common/result.h"
#include "common/time_stamp.h"
#include "jobs/job_progress.h"
#include "main/background_tasks.h"
#include "main/command_bodies.h"
#include "main/data_folder_guard.h"
#include "main/gui/automation.h"
#include "main/gui/setup_app.h"
#include "main/gui/test_hooks.h"
#include "main/start_up_files.h"
#include "platform/clock.h"
#include "platform/linux/core/desktop_folder_opener.h"
#include "platform/linux/core/linux_environment.h"
#include "platform/linux/core/linux_update_launcher.h"
#include "platform/linux/core/signed_release.h"
#include "platform/linux/core/proc_process_probe.h"
#include "platform/linux/core/secret_service_store.h"
#include "platform/linux/core/sodium_data_protection.h"
#include "platform/linux/gui/status_notifier_tray.h"
#include "platform/linux/gui/glib_main_thread.h"
#include "platform/linux/gui/gtk_desktop.h"
#include "platform/linux/gui/gtk_file_dialogs.h"
#include "platform/linux/gui/libnotify_notifier.h"
#include "platform/linux/gui/session_bus.h"
#include "platform/linux/gui/single_instance.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/desktop_shell.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "tools/child_process.h"
#include "webui/app_config.h"
#include "webui/embedded_files.h"
#include "webui/page_bridge.h"
#include "webui/page_event_sink.h"

#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace dravin;

constexpr std::size_t context_stack_bytes = 0x800000;  // 8 MiB
constexpr int start_failure_code = 101;

class WallClock final : public Clock {
public:
    std::uint64_t now_unix_seconds() override { return unix_seconds_now(); }
};

std::filesystem::path executable_dir()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

[[noreturn]] void stop_starting(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(start_failure_code);
}

struct ContextJob {
    const EmbeddedFileTable* files;
    std::optional<AppContext> context;
};

void* build_context(void* argument)
{
    auto* job = static_cast<ContextJob*>(argument);
    try {
        job->context.emplace(build_app_context(*job->files));
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// The context is made on a thread with a large stack of its own; the main thread waits.
AppContext build_context_on_own_thread(const EmbeddedFileTable& files)
{
    ContextJob job{.files = &files, .context = std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        stop_starting("unable to create thread with 8MiB stack: " + os_error_text(created));
    pthread_setname_np(thread, "make-context");
    pthread_join(thread, nullptr);
    if (!job.context)
        stop_starting("the generated application context failed during its creation");
    return std::move(*job.context);
}

PageBridge::CommandRunner command_runner(Dispatcher& dispatcher)
{
    return [&dispatcher](std::string name, JsonNode args, std::function<void(PageReply)> respond) {
        Responder responder = [respond](CommandReply reply) {
            respond(PageReply{.ok = reply.ok, .value_json = std::move(reply.value_json), .error = std::move(reply.error)});
        };
        if (!dispatcher.invoke_dispatcher(CommandCall{.name = name, .args = std::move(args), .respond = responder}))
            respond(PageReply{.ok = false, .error = command_not_found_text(name)});
    };
}

}  // namespace

int main()
{
    // Declared first, so it outlives the runtime: work still posted while the runtime stops
    // only queues.
    GlibMainThread main_thread;
    TestHooks hooks = TestHooks::from_environment();
    LinuxEnvironment environment(LinuxEnvironment::process_variables(), executable_dir());

    // A second start hands over to the first and ends before it touches a file or a job. A
    // first that is ending does not answer; this start then waits for its data folder.
    SessionBus bus = SessionBus::connect();
    auto instance = SingleInstance::claim(bus, std::string(app_identifier));
    if (instance->role() == SingleInstance::Role::HandedOver)
        return 0;
    if (instance->role() != SingleInstance::Role::Primary)
        std::fprintf(stderr, "Dravin: cannot ask a running Dravin to show its window: %s\n",
                     instance->failure().c_str());
    // Without the bus, the lock alone keeps a second program off the data folder.
    auto folder_lock = guard_data_folder(environment, "Dravin", ending_program_wait);
    if (!folder_lock)
        return 1;
    // The program that held the folder has ended, and its name with it.
    if (instance->role() != SingleInstance::Role::Primary && bus.connection()) {
        instance = SingleInstance::claim(bus, std::string(app_identifier));
        if (instance->role() == SingleInstance::Role::HandedOver)
            return 0;
    }

    // The job channel and the shared state.
    Runtime runtime(program_worker_threads, program_blocking_threads);
    auto job_channel = std::make_shared<JobChannel>(runtime.executor(), job_channel_capacity);
    AppState state = make_app_state(job_channel);

    // The services the command bodies see; the window's arrive once it exists.
    WallClock clock;
    SecretServiceStore credentials;
    SodiumDataProtection data_protection(credentials);
    ProcProcessProbe processes;
    LibnotifyNotifier notifier{std::string(product_name)};
    GtkFileDialogs dialogs;
    JobOutputSink job_output;
    DesktopFolderOpener folder_opener;
    // The built-in keys were checked when the build was configured; a malformed test key
    // trusts nothing.
    auto update_keys = parse_release_public_keys(release_keys(built_in_update_keys));
    Ed25519UpdateTrust update_trust(update_keys ? std::move(*update_keys) : std::vector<ReleasePublicKey>{});
    LinuxUpdateLauncher update_launcher;
    Services services{
        .clock = &clock,
        .environment = &environment,
        .credentials = &credentials,
        .data_protection = &data_protection,
        .main_thread = &main_thread,
        .notifier = &notifier,
        .runtime = &runtime,
        .tool_output = &job_output,
        .processes = &processes,
        .folder_opener = &folder_opener,
        .update_trust = &update_trust,
        .update_launcher = &update_launcher,
    };
    if (hooks.service_url())
        services.service_url = hooks.service_url()->c_str();
    std::unique_ptr<CurlHttpClient> test_http;
    if (auto ca_file = extra_ca_file()) {
        test_http = std::make_unique<CurlHttpClient>(std::move(ca_file));
        services.http = test_http.get();
    }
    // Before the page or a background task can write a file.
    tidy_files_at_start(services);
    Dispatcher dispatcher(make_command_table(services, state), runtime.executor());
    BackgroundTasks tasks = make_background_tasks({}, ota_check_delay(ota_startup_delay));

    EmbeddedFileTable files = embedded_web_files();
    AppContext context = build_context_on_own_thread(files);

    // The web view keeps its storage in the application data folder too; the folder was made
    // private with the lock, before its processes could make it with the default mode.
    auto desktop = GtkDesktop::create(context, main_thread, dialogs, hooks.trace(), webdriver_automation());
    if (!desktop)
        stop_starting("error while running Dravin: " + desktop.error_text());
    GtkDesktop& app = **desktop;
    PageEventSink events(app.page());
    services.events = &events;
    services.application = &app;

    PageBridge bridge({
        .permissions = context.permissions,
        .window_label = std::string(main_window_label),
        .own_origin = std::string(app_origin),
        .window = app.window(),
        .dialogs = dialogs,
        .run_command = command_runner(dispatcher),
        .trace = hooks.trace(),
    });
    app.page().set_message_handler([&](PageMessage message, PageReplySender reply) {
        hooks.on_page_call(app.page());
        bridge.handle(std::move(message), std::move(reply));
    });

    StatusNotifierTray tray{std::string(app_identifier), bus.connection(), bus.failure()};
    services.tray = &tray;
    // "Открыть Dravin" for a later start.
    instance->set_on_activate([&services, &state] { show_main_window(services, state); });
    app.set_on_ending([&instance] { instance->release(); });
    if (auto ready = setup_app(services, state, tray, tasks, job_channel); !ready)
        stop_starting("error while running Dravin: " + ready.error_text());

    int code = app.run();
    // A later start must not hand over to a program that is ending.
    instance->release();
    // However the loop ended, no tool of ours outlives it.
    cancel_every_job(state);
    kill_all_tool_process_groups();
    runtime.stop();
    // A store call still waiting on its bus is left to it (none was answered as done); it may
    // yet touch the services, so the process ends without running their destructors.
    if (runtime.abandoned_store_call()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
