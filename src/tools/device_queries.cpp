/*
 * Runs the device tools and turns their answers into records, app lists or one failure text. An
 * operation resolves the tool paths first, then reads the selected UDID and, for ideviceinstaller,
 * its dialect, and only then builds and runs the command. Two pieces of state outlive a call: the
 * cached dialect for a tool path, and the devices last listed with their waiting texts, guarded by
 * a mutex. The latter lets a later failure that gives no reason be explained by what the listing
 * saw.
 */
#include "tools/device_queries.h"

#include "common/unicode_text.h"
#include "platform/environment.h"
#include "shell/settings_file.h"
#include "tools/client_version.h"
#include "tools/device_app_list.h"
#include "tools/session_files.h"
#include "tools/tool_answer_cache.h"
#include "tools/tool_messages.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

constexpr const char* battery_domain = "com.apple.mobile.battery";
// parse_device_info looks the figure up under this same spelling, so the two must change together.
constexpr const char* battery_key = "BatteryCurrentCapacity";

// A bare name was not found on the search path: the file is not there.
bool tool_file_exists(const std::string& path)
{
    fs::path file(path);
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as missing and does not
    // throw.
    return file.has_parent_path() && fs::exists(file, error);
}

// Gives the differently worded "no device" failures one common message; other failures pass
// through unchanged.
Failure device_failure(const Failure& failure)
{
    if (mentions_no_device(failure.text))
        return fail(device_not_found_message());
    return failure;
}

// The UDID and waiting text of each iPhone of the last list, in its order.
struct ListedDevices {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> devices;
};

ListedDevices& listed_devices()
{
    // Created on first use, which the language makes thread-safe, and shared by all callers; the
    // entries themselves still need the mutex.
    static ListedDevices listed;
    return listed;
}

using DialectCache = ToolAnswerCache<std::string, InstallerDialect>;

DialectCache& dialect_cache()
{
    static DialectCache cache;
    return cache;
}

// The strings are taken by value so that they live in the coroutine's frame while the tool runs.
awaitable<Result<std::string>> run_app_list(Services& services, std::string installer, InstallerDialect dialect,
                                            std::optional<std::string> udid, AppListFormat format)
{
    co_return co_await run_helper_tool(
        services, device_tool_run(installer, with_udid(udid, installer_list_args(dialect, format)), app_list_timeout));
}

}  // namespace

awaitable<Result<ToolPaths>> resolve_device_tools(Services& services)
{
    auto resolve = [&services] { return resolve_tool_paths(*services.environment, ToolsNeeded::DeviceTools); };
    co_return co_await on_blocking_pool(services, resolve);
}

awaitable<Result<ToolPaths>> resolve_app_store_tools(Services& services)
{
    // The client folder is restored only once the tools are found, and its result is dropped, so a
    // failure there does not refuse the operation. The version check comes last because it needs
    // the resolved ipatool path.
    auto resolve = [&services] {
        auto paths = resolve_tool_paths(*services.environment, ToolsNeeded::AppStoreClient);
        if (paths)
            (void)bring_back_client_folder(services);
        return paths;
    };
    auto paths = co_await on_blocking_pool(services, resolve);
    if (!paths)
        co_return paths;
    if (auto refused = co_await refuse_old_client(services, paths->ipatool); !refused)
        co_return refused.error();
    co_return paths;
}

// For runs that report no progress and carry no secrets; install_ipa_on_device fills its own
// request because it needs a progress link.
ToolRunRequest device_tool_run(std::string path, std::vector<std::string> args, std::chrono::seconds timeout)
{
    return ToolRunRequest{.path = std::move(path), .args = std::move(args), .timeout = timeout, .link = std::nullopt,
                          .secrets = {}};
}


awaitable<std::optional<std::string>> selected_device_udid(Services& services)
{
    co_return co_await on_blocking_pool(services, [&services] { return load_selected_device_udid(services); });
}

awaitable<InstallerDialect> installer_dialect(Services& services, std::string path)
{
    // The coroutine reaches services and path through the lambda's captures, so the lambda stays a
    // named local that lives until the await below has ended.
    auto ask = [&services, &path]() -> awaitable<std::pair<InstallerDialect, bool>> {
        auto outcome = co_await run_tool(services, device_tool_run(path, installer_help_args(), installer_help_timeout));
        // A tool that could not be started, or did not answer, is asked again next time.
        bool answered = outcome.ok() || outcome.failure->kind == ToolFailureKind::ExitCode;
        // The output is read even after a failure, since a help call may print its text and still
        // exit with an error code. Text without "--list-apps" gives Subcommands for this call.
        co_return std::pair{installer_dialect_from_help(outcome.output), answered};
    };
    co_return co_await dialect_cache().answer(path, ask);
}

awaitable<Result<PropertyMap>> query_device_info(Services& services, std::string ideviceinfo_path,
                                                 std::optional<std::string> udid)
{
    auto args = with_udid(udid, {});
    ToolRunRequest query = device_tool_run(ideviceinfo_path, std::move(args), device_info_timeout);
    auto output = co_await run_helper_tool(services, std::move(query));
    if (!output)
        co_return output.error();
    PropertyMap properties = parse_key_value_lines(*output);
    // A run that succeeded but printed no UDID counts as a failure, so a map returned from here
    // has the key parse_device_info requires.
    if (!properties.contains("UniqueDeviceID"))
        co_return fail(no_device_data_text);
    // The plain query of libimobiledevice 1.3 has no battery figure: it sits in the battery
    // domain. A failed or empty answer leaves it out.
    if (!properties.contains(battery_key)) {
        // Asked for a single key, the tool's answer is taken as the bare value, which is why it is
        // trimmed below and not split into key/value lines.
        std::vector<std::string> battery_args{"-q", battery_domain, "-k", battery_key};
        ToolRunRequest battery_query = device_tool_run(ideviceinfo_path, with_udid(udid, std::move(battery_args)),
                                                       device_info_timeout);
        auto battery = co_await run_helper_tool(services, std::move(battery_query));
        std::string figure = battery ? trim_unicode(*battery) : std::string();
        // Stored as raw text; parse_device_info later turns it into a number or drops it.
        if (!figure.empty())
            properties[std::string(battery_key)] = std::move(figure);
    }
    co_return properties;
}

// Second attempt after a failed query: if the failure's text shows a device waiting for its user,
// a simpler query identifies it. On every path that yields no device the original failure is
// returned, so the caller reports the first cause and not that of the retry.
awaitable<Result<DeviceInfo>> read_waiting_device(Services& services, std::string ideviceinfo_path,
                                                   std::optional<std::string> udid, Failure failure)
{
    auto waiting = waiting_device_text(failure.text);
    if (!waiting)
        co_return failure;
    // The simple connection of ideviceinfo does without pairing, so it can be tried on an iPhone
    // that is locked or has not been trusted yet.
    std::vector<std::string> simple{"-s"};
    ToolRunRequest query = device_tool_run(std::move(ideviceinfo_path), with_udid(udid, std::move(simple)),
                                           device_info_timeout);
    auto output = co_await run_helper_tool(services, std::move(query));
    if (!output)
        co_return failure;
    auto device = parse_device_info(parse_key_value_lines(*output));
    if (!device)
        co_return failure;
    // A waiting device is returned without a battery figure, even if the simple answer held one.
    device->battery_current_capacity.reset();
    device->waiting = std::move(*waiting);
    co_return device;
}

void remember_listed_devices(const std::vector<DeviceInfo>& devices)
{
    ListedDevices& listed = listed_devices();
    // Held across clearing and refilling, so that a reader never meets a half-built list.
    std::lock_guard lock(listed.mutex);
    listed.devices.clear();
    for (const auto& device : devices)
        listed.devices.emplace_back(device.udid, device.waiting);
}

void remember_listed_device(const DeviceInfo& device)
{
    ListedDevices& listed = listed_devices();
    std::lock_guard lock(listed.mutex);
    auto known = std::find_if(listed.devices.begin(), listed.devices.end(),
                              [&device](const auto& entry) { return entry.first == device.udid; });
    // Overwrites the old waiting text even with none, so a device that answers normally again no
    // longer explains later failures. An unknown UDID is appended and the other entries stay.
    if (known != listed.devices.end())
        known->second = device.waiting;
    else
        listed.devices.emplace_back(device.udid, device.waiting);
}

// Replaces the one failure text that gives no reason with the waiting text remembered for the
// device. Any other text is already specific and is kept.
Failure with_listed_state(Failure failure, const std::optional<std::string>& udid)
{
    if (failure.text != lockdown_no_reason_text)
        return failure;
    ListedDevices& listed = listed_devices();
    std::lock_guard lock(listed.mutex);
    // Without a UDID the tool takes whichever iPhone answers: known only when one was listed.
    const std::optional<std::string>* waiting = nullptr;
    // Null means the device is not known; a pointer to an empty optional means it was listed and
    // was not waiting. Both keep the failure as it is. With no UDID and two listed devices the
    // pointer stays null, since either could have been meant.
    if (udid) {
        for (const auto& entry : listed.devices) {
            if (entry.first == *udid)
                waiting = &entry.second;
        }
    } else if (listed.devices.size() == 1) {
        waiting = &listed.devices.front().second;
    }
    // The pointer leads into the shared list, so the text is copied while the lock is still held.
    if (waiting && *waiting)
        failure.text = **waiting;
    return failure;
}

awaitable<Result<DeviceInfo>> find_connected_device(Services& services)
{
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    const std::string& ideviceinfo = tools->ideviceinfo;
    bool has_ideviceinfo =
        co_await on_blocking_pool(services, [&ideviceinfo] { return tool_file_exists(ideviceinfo); });
    // Without ideviceinfo the app list serves as the probe: if it can be read, a device is
    // connected, though nothing about it is known beyond that.
    if (!has_ideviceinfo) {
        auto apps = co_await list_device_apps(services);
        if (!apps)
            co_return device_failure(apps.error());
        co_return placeholder_device();
    }
    auto udid = co_await selected_device_udid(services);
    // With no selected UDID the arguments stay empty and the tool picks the device itself.
    auto properties = co_await query_device_info(services, tools->ideviceinfo, udid);
    if (!properties)
        co_return device_failure(properties.error());
    co_return parse_device_info(*properties);
}

// Tries the XML list first and the plain one second. A failed XML run and one without a readable
// application both lead to the plain run, so a device with no applications costs two runs and
// gives an empty list. The error of the XML run is dropped; only a failure of the plain run is
// reported.
awaitable<Result<std::vector<InstalledApp>>> list_device_apps(Services& services)
{
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    auto dialect = co_await installer_dialect(services, tools->ideviceinstaller);
    auto udid = co_await selected_device_udid(services);
    auto xml = co_await run_app_list(services, tools->ideviceinstaller, dialect, udid, AppListFormat::Xml);
    if (xml) {
        auto apps = parse_installed_apps_plist(*xml);
        if (!apps.empty())
            co_return apps;
    }
    auto plain = co_await run_app_list(services, tools->ideviceinstaller, dialect, udid, AppListFormat::Plain);
    if (!plain)
        co_return with_listed_state(plain.error(), udid);
    co_return parse_installed_apps_text(*plain);
}

// Installs one IPA and reports progress for the given job between the two percentages. Success
// depends on the printed completion line together with how the run ended, not on the exit code
// alone.
awaitable<Result<void>> install_ipa_on_device(Services& services, AppState& state, std::string job_id,
                                              std::string ipa_path, double start_percent, double end_percent)
{
    // Checked before any tool is resolved or run, so that a missing file gets its own message.
    bool exists = co_await on_blocking_pool(services, [&ipa_path] {
        std::error_code error;
        return fs::exists(fs::path(ipa_path), error);
    });
    if (!exists)
        co_return fail("IPA не найден: " + ipa_path);
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    auto dialect = co_await installer_dialect(services, tools->ideviceinstaller);
    auto udid = co_await selected_device_udid(services);
    ToolRunRequest request{
        .path = tools->ideviceinstaller,
        .args = with_udid(udid, installer_install_args(dialect, ipa_path)),
        .timeout = install_timeout,
        .link = job_progress_link(services, state, std::move(job_id), "install", start_percent, end_percent),
        .secrets = {},
    };
    auto outcome = co_await run_tool(services, std::move(request));
    // Read before the failure is looked at, because a stopped run is judged by it too.
    const InstallReport report = install_report(outcome.output);
    if (outcome.failure) {
        // Stopped after its completion line, the tool had installed the app all the same.
        bool stopped = outcome.failure->kind == ToolFailureKind::Cancelled ||
                       outcome.failure->kind == ToolFailureKind::TimedOut;
        // Only cancelling and timing out are forgiven. A run that exits with an error code stays a
        // failure even if the completion line was printed.
        if (stopped && report == InstallReport::Complete)
            co_return Result<void>{};
        co_return with_listed_state(fail(std::move(outcome.failure->text)), udid);
    }
    // Reached only when the run itself succeeded; NotInstalled leaves the switch and is answered
    // with a message drawn from the tool's output.
    switch (report) {
    case InstallReport::Complete:
        co_return Result<void>{};
    case InstallReport::DeviceRemoved:
        co_return fail(device_not_found_message());
    case InstallReport::NotInstalled:
        break;
    }
    co_return fail(install_not_completed_message(outcome.output, current_detailed_errors()));
}

}  // namespace dravin
