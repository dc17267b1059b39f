#include "tools/device_commands.h"

#include "common/unicode_text.h"
#include "shell/settings_file.h"
#include "tools/device_queries.h"
#include "tools/ipa_files.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// A connected iPhone that waits for its passcode or trust answer is read all the same, so
// that it can be listed and chosen for the pairing.
awaitable<Result<DeviceInfo>> read_device(Services& services, std::string ideviceinfo, std::string udid)
{
    auto properties = co_await query_device_info(services, ideviceinfo, udid);
    if (!properties)
        co_return co_await read_waiting_device(services, std::move(ideviceinfo), std::move(udid), properties.error());
    co_return parse_device_info(*properties);
}

// What tells a file the archive tool wrote from one that was there before it ran.
struct EntryStamp {
    fs::file_time_type modified;
    std::uintmax_t size;
    bool operator==(const EntryStamp&) const = default;
};

// An entry whose time cannot be read counts as written at the Unix epoch.
EntryStamp stamp_of(const fs::path& path)
{
    std::error_code error;
    auto modified = fs::last_write_time(path, error);
    if (error)
        modified = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
    auto size = fs::is_regular_file(path, error) ? fs::file_size(path, error) : 0;
    if (error)
        size = 0;
    return EntryStamp{.modified = modified, .size = size};
}

using FolderStamps = std::map<fs::path, EntryStamp>;

FolderStamps ipa_stamps(const fs::path& folder)
{
    FolderStamps stamps;
    if (auto listed = list_ipa_files(folder)) {
        for (const auto& path : *listed)
            stamps.emplace(path, stamp_of(path));
    }
    return stamps;
}

// The newest IPA entry that is new or changed against `before`; the last listed of equal times.
Result<std::optional<fs::path>> newest_written_ipa(const fs::path& folder, const FolderStamps& before)
{
    auto listed = list_ipa_files(folder);
    if (!listed)
        return listed.error();
    std::vector<std::pair<fs::path, EntryStamp>> written;
    for (const auto& path : *listed) {
        EntryStamp stamp = stamp_of(path);
        auto earlier = before.find(path);
        if (earlier == before.end() || earlier->second != stamp)
            written.emplace_back(path, stamp);
    }
    std::stable_sort(written.begin(), written.end(),
                     [](const auto& a, const auto& b) { return a.second.modified < b.second.modified; });
    if (written.empty())
        return std::optional<fs::path>{};
    return std::optional<fs::path>{written.back().first};
}

Result<void> create_output_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(os_error_text(error.value()));
    return {};
}

}  // namespace

awaitable<Result<std::vector<DeviceInfo>>> list_connected_devices(Services& services)
{
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    // Built before the await: GCC 12 cannot keep an initializer list's array across one.
    std::vector<std::string> list_args{"list"};
    auto paired = co_await run_helper_tool(
        services, device_tool_run(tools->idevicepair, std::move(list_args), device_pair_list_timeout));
    if (!paired)
        co_return paired.error();

    std::vector<DeviceInfo> devices;
    DeviceIdTokens ids(*paired);
    while (auto udid = ids.next()) {
        // A paired iPhone that does not answer is left out without a word.
        auto device = co_await read_device(services, tools->ideviceinfo, std::move(*udid));
        if (device)
            devices.push_back(std::move(*device));
    }
    if (devices.empty()) {
        auto connected = co_await find_connected_device(services);
        // An iPhone not paired yet has no pairing record, so only this query meets it.
        if (!connected) {
            auto udid = co_await selected_device_udid(services);
            connected = co_await read_waiting_device(services, tools->ideviceinfo, std::move(udid), connected.error());
        }
        if (connected)
            devices.push_back(std::move(*connected));
    }
    devices = order_connected_devices(std::move(devices));
    remember_listed_devices(devices);
    co_return devices;
}

awaitable<Result<DeviceInfo>> select_device(Services& services, SelectDeviceInput input)
{
    std::string udid = trim_unicode(input.udid);
    if (udid.empty())
        co_return fail(blank_udid_text);
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    auto device = co_await read_device(services, tools->ideviceinfo, udid);
    if (!device)
        co_return device.error();
    remember_listed_device(*device);
    // One load→change→save cycle under the settings file's lock, so that a save_settings
    // at the same moment cannot interleave with it.
    auto saved = co_await on_blocking_pool(services, [&services, &udid] {
        return change_settings(services, [&udid](AppSettings& settings) { settings.selected_device_udid = udid; });
    });
    if (!saved)
        co_return saved.error();
    co_return device;
}

awaitable<Result<DeviceInfo>> get_device_info(Services& services)
{
    co_return co_await find_connected_device(services);
}

awaitable<Result<std::string>> trust_device(Services& services)
{
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    auto udid = co_await selected_device_udid(services);
    auto pair_args = with_udid(udid, {"pair"});
    ToolRunRequest pairing = device_tool_run(tools->idevicepair, std::move(pair_args), device_pair_timeout);
    auto paired = co_await run_tool(services, std::move(pairing));
    // idevicepair ends with 1 while the iPhone shows its trust prompt: the very case the
    // success text describes.
    if (!paired.ok() && !(paired.failure->kind == ToolFailureKind::ExitCode &&
                          to_lower_ascii(paired.failure->clean_output).find("please accept the trust dialog") !=
                              std::string::npos))
        co_return fail(std::move(paired.failure->text));
    co_return std::string(trust_done_text);
}

awaitable<Result<std::vector<InstalledApp>>> list_installed_apps(Services& services)
{
    co_return co_await list_device_apps(services);
}

awaitable<Result<std::string>> reverse_backup(Services& services, std::string bundle_id, std::string output_dir)
{
    auto tools = co_await resolve_device_tools(services);
    if (!tools)
        co_return tools.error();
    auto dialect = co_await installer_dialect(services, tools->ideviceinstaller);
    auto args = installer_archive_args(dialect, bundle_id, output_dir);
    if (!args)
        co_return fail(archive_folder_refused_text);

    const fs::path folder(output_dir);
    auto before = co_await on_blocking_pool(services, [&folder]() -> Result<FolderStamps> {
        if (auto created = create_output_folder(folder); !created)
            return created.error();
        return ipa_stamps(folder);
    });
    if (!before)
        co_return before.error();

    auto archived =
        co_await run_helper_tool(services, device_tool_run(tools->ideviceinstaller, std::move(*args), archive_timeout));
    if (!archived)
        co_return with_listed_state(archived.error(), std::nullopt);  // the archive names no device

    auto newest =
        co_await on_blocking_pool(services, [&folder, &before] { return newest_written_ipa(folder, *before); });
    if (!newest)
        co_return newest.error();
    if (!*newest)
        co_return fail(archive_without_ipa_text);
    co_return lossy_utf8(newest->value().native());
}

}  // namespace dravin
