#pragma once
// The operations that reach the iPhone through the device tools: which device is addressed,
// its properties, its applications, and installing an IPA on it. Each resolves the five
// tools first (and is refused while ipatool or anisette is missing), runs the tools through
// the runner and answers a value or the one text the caller shows. Run them from a
// coroutine on the runtime's executor; they take no lock.

#include "common/result.h"
#include "runtime/runtime.h"
#include "shell/settings_file.h"
#include "shell/app_state.h"
#include "shell/records.h"
#include "shell/services.h"
#include "tools/device_command_lines.h"
#include "tools/device_parsers.h"
#include "tools/tool_paths.h"
#include "tools/tool_runner.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace dravin {

inline constexpr std::chrono::seconds device_info_timeout{12};
inline constexpr std::chrono::seconds device_pair_list_timeout{12};
inline constexpr std::chrono::seconds device_pair_timeout{60};
inline constexpr std::chrono::seconds app_list_timeout{35};
inline constexpr std::chrono::seconds install_timeout{360};
inline constexpr std::chrono::seconds archive_timeout{360};
inline constexpr std::chrono::seconds installer_help_timeout{12};

// resolve_tool_paths on the blocking pool (it asks the file system): for the device tools
// alone, or for the runs of the App Store client. Before those, a client folder that a newer
// client moved under the desktop's XDG folders comes back, and a client older than 2.3.1 is
// refused with the version text.
boost::asio::awaitable<Result<ToolPaths>> resolve_device_tools(Services& services);
boost::asio::awaitable<Result<ToolPaths>> resolve_app_store_tools(Services& services);

// A run that belongs to no job.
ToolRunRequest device_tool_run(std::string path, std::vector<std::string> args, std::chrono::seconds timeout);

// load_selected_device_udid (shell/settings_file.h), read on the blocking pool.
boost::asio::awaitable<std::optional<std::string>> selected_device_udid(Services& services);

// ideviceinfo's properties of the device with `udid` (of whichever device answers when
// none); fails with the runner's text or "ideviceinfo не вернул данные устройства".
boost::asio::awaitable<Result<PropertyMap>> query_device_info(Services& services, std::string ideviceinfo_path,
                                                              std::optional<std::string> udid);

// An iPhone whose full query failed with `failure` because it waits to be unlocked or to
// trust this computer (waiting_device_text): its record from ideviceinfo's simple query
// ("-s": no pairing, so it answers before the trust), with `waiting` set to that text. Any
// other failure, or a simple query that fails too, answers `failure` unchanged.
boost::asio::awaitable<Result<DeviceInfo>> read_waiting_device(Services& services, std::string ideviceinfo_path,
                                                               std::optional<std::string> udid, Failure failure);

// What the Devices list last told of each iPhone (waiting, and for what), kept for the life of
// the process: the list as a whole, or one iPhone read again when it is chosen.
void remember_listed_devices(const std::vector<DeviceInfo>& devices);
void remember_listed_device(const DeviceInfo& device);
// A lockdownd refusal that names no reason (lockdown_no_reason_text) reads as what the list
// last told of the addressed iPhone: the one with `udid`, or with none the only one listed.
// Any other failure, or an iPhone the list did not show as waiting, stays as it is.
Failure with_listed_state(Failure failure, const std::optional<std::string>& udid);

// The selected iPhone, else the connected one. When ideviceinfo is not installed, the app
// list tells whether a device answers and the placeholder device stands for it. A failure
// that mentions a missing device becomes the fixed "iPhone не найден…" text.
boost::asio::awaitable<Result<DeviceInfo>> find_connected_device(Services& services);

// The user applications of the selected (or connected) iPhone in the tool's order: the
// XML list first, the plain list when that fails or lists nothing.
boost::asio::awaitable<Result<std::vector<InstalledApp>>> list_device_apps(Services& services);

// Installs the IPA on the selected (or connected) iPhone as part of job `job_id`: the
// tool's lines go to the job's progress between `start_percent` and `end_percent`, and
// cancelling the job stops the tool. Fails with "IPA не найден: {}" before any tool is
// looked up when the file does not exist.
boost::asio::awaitable<Result<void>> install_ipa_on_device(Services& services, AppState& state, std::string job_id,
                                                           std::string ipa_path, double start_percent,
                                                           double end_percent);

// The dialect of the ideviceinstaller at `path`, read once per path from its help text.
boost::asio::awaitable<InstallerDialect> installer_dialect(Services& services, std::string path);

// Runs `work` on the runtime's blocking pool (inline when there is no runtime).
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_blocking_pool(Services& services, Work work)
{
    if (!services.runtime)
        co_return work();
    co_return co_await run_blocking(services.runtime->blocking_pool(), std::move(work));
}

inline constexpr const char* no_device_data_text = "ideviceinfo не вернул данные устройства";

}  // namespace dravin
