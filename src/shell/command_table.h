#pragma once
// The bodies of the commands, one typed slot each. src/main fills the slots with the
// bodies of the tools, jobs and catalog libraries, so the shell never includes them.
// An empty slot answers that the command is not built yet.

#include "shell/app_settings.h"
#include "shell/records.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dravin {

// The success value of a command that answers null.
struct Nothing {};

template <class Value>
using CommandTask = boost::asio::awaitable<Result<Value>>;

struct CommandTable {
    // Apple ID sessions (run as tasks)
    std::function<CommandTask<Nothing>(LoginInput)> login_apple;
    std::function<CommandTask<Nothing>()> logout_apple;
    std::function<CommandTask<AuthStatus>()> get_auth_status;
    std::function<CommandTask<Nothing>(AccountEmailInput)> switch_apple_account;
    std::function<CommandTask<Nothing>(AccountEmailInput)> remove_apple_account;
    // iPhone devices (tasks)
    std::function<CommandTask<std::vector<DeviceInfo>>()> list_connected_devices;
    std::function<CommandTask<DeviceInfo>(SelectDeviceInput)> select_device;
    std::function<CommandTask<DeviceInfo>()> get_device_info;
    std::function<CommandTask<std::string>()> trust_device;
    std::function<CommandTask<std::vector<InstalledApp>>()> list_installed_apps;
    std::function<CommandTask<std::string>(std::string bundle_id, std::string output_dir)> reverse_backup;
    // install jobs (tasks)
    std::function<CommandTask<std::string>(CatalogInstallInput)> enqueue_catalog_install;
    std::function<CommandTask<std::string>(CatalogInstallInput)> enqueue_catalog_export;
    std::function<CommandTask<std::string>(std::string path)> enqueue_local_install;
    std::function<CommandTask<std::string>()> enqueue_open_exports_folder;
    std::function<CommandTask<std::vector<InstallJob>>()> list_install_jobs;
    std::function<CommandTask<Nothing>(std::string job_id)> cancel_install_job;
    std::function<CommandTask<std::string>(std::string job_id)> retry_install_job;
    std::function<CommandTask<std::vector<CachedIpa>>()> list_cached_ipas;
    // synchronous commands (run on the main thread; short work only)
    std::function<Result<Nothing>(CachedIpaInput)> delete_cached_ipa;
    std::function<Result<Nothing>()> clear_cache;
    std::function<Result<std::uint64_t>()> get_cache_size;
    std::function<Result<std::string>()> get_exports_dir;
    std::function<Result<Nothing>()> open_exports_folder;
    std::function<Result<AppSettings>()> get_settings;
    std::function<Result<Nothing>(AppSettings)> save_settings;
    std::function<Result<std::string>()> get_ipatool_random_passphrase;
    std::function<Result<std::string>()> regenerate_ipatool_random_passphrase;
    std::function<Result<std::vector<ActionHistoryEntry>>()> list_action_history;
    // vendor catalogue and self-update (tasks)
    std::function<CommandTask<nlohmann::json>()> fetch_catalog;
    std::function<CommandTask<nlohmann::json>(std::string app_id)> fetch_app_info;
    std::function<CommandTask<CatalogInstallResolution>(ResolveCatalogInput)> resolve_catalog_install;
    std::function<CommandTask<AccountRestoreProbe>(ProbeAccountRestoreAppInput)> probe_account_restore_for_app;
    std::function<CommandTask<AccountRestoreProbe>()> probe_account_restore_catalog;
    std::function<CommandTask<UpdateCheckResult>()> check_for_update;
    std::function<CommandTask<std::string>(std::string url)> download_update;
    std::function<CommandTask<Nothing>(std::string path)> install_downloaded_update;
};

// get_app_version_info's fixed answer.
AppVersionInfo app_version_info();

inline constexpr const char* not_built_text = "Команда ещё не реализована";

}  // namespace dravin
