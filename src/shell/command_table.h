#pragma once
// The bodies of the commands, one typed slot each. src/main fills the slots with the
// bodies of the tools, jobs and catalog libraries, so the shell never includes them.
// A slot holds a body from the moment it exists, and a table can only be built with every
// slot given: one left out does not compile.

#include "shell/app_settings.h"
#include "shell/records.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace dravin {

// The success value of a command that answers null.
struct Nothing {};

template <class Value>
using CommandTask = boost::asio::awaitable<Result<Value>>;

template <class Signature>
class Body;

template <class T>
inline constexpr bool is_std_function = false;
template <class Signature>
inline constexpr bool is_std_function<std::function<Signature>> = true;

// A command's body, never empty: it is made only from a callable object (a lambda), never
// from a default, a null or a std::function that might hold nothing.
template <class Answer, class... Params>
class Body<Answer(Params...)> {
public:
    template <class Callable>
        requires std::is_class_v<std::remove_cvref_t<Callable>> && (!is_std_function<std::remove_cvref_t<Callable>>) &&
                 (!std::same_as<std::remove_cvref_t<Callable>, Body>) &&
                 std::is_invocable_r_v<Answer, Callable&, Params...>
    Body(Callable callable) : run_(std::move(callable))
    {
    }

    Answer operator()(Params... params) const { return run_(std::move(params)...); }

private:
    std::function<Answer(Params...)> run_;
};

template <class Value, class... Params>
using TaskBody = Body<CommandTask<Value>(Params...)>;
template <class Value, class... Params>
using SyncBody = Body<Result<Value>(Params...)>;

// The slots in groups, one group a filling file of src/main.
// The four bodies that may ask the credential store, whose bus may not answer, run on the
// store lane, never on the main thread.
struct SettingsCommands {
    TaskBody<AppSettings> get_settings;
    TaskBody<Nothing, AppSettings> save_settings;
    TaskBody<std::string> get_ipatool_random_passphrase;
    TaskBody<std::string> regenerate_ipatool_random_passphrase;
    // Reads cache.json on the blocking pool, never on the main thread.
    TaskBody<std::vector<ActionHistoryEntry>> list_action_history;
};

struct DeviceCommands {
    TaskBody<std::vector<DeviceInfo>> list_connected_devices;
    TaskBody<DeviceInfo, SelectDeviceInput> select_device;
    TaskBody<DeviceInfo> get_device_info;
    TaskBody<std::string> trust_device;
    TaskBody<std::vector<InstalledApp>> list_installed_apps;
    TaskBody<std::string, std::string /*bundle_id*/, std::string /*output_dir*/> reverse_backup;
};

struct JobCommands {
    TaskBody<std::string, CatalogInstallInput> enqueue_catalog_install;
    TaskBody<std::string, CatalogInstallInput> enqueue_catalog_export;
    TaskBody<std::string, std::string /*path*/> enqueue_local_install;
    TaskBody<std::string> enqueue_open_exports_folder;
    TaskBody<std::vector<InstallJob>> list_install_jobs;
    TaskBody<Nothing, std::string /*job_id*/> cancel_install_job;
    TaskBody<std::string, std::string /*job_id*/> retry_install_job;
};

struct AccountCommands {
    TaskBody<Nothing, LoginInput> login_apple;
    TaskBody<Nothing> logout_apple;
    TaskBody<AuthStatus, AuthStatusDepth> get_auth_status;
    TaskBody<Nothing, AccountEmailInput> switch_apple_account;
    TaskBody<Nothing, AccountEmailInput> remove_apple_account;
};

// The IPA cache and the exports folder; list_cached_ipas and open_exports_folder (it asks
// the desktop's bus) run as tasks, the rest on the main thread (short work only).
struct CacheCommands {
    TaskBody<std::vector<CachedIpa>> list_cached_ipas;
    SyncBody<std::uint64_t> get_cache_size;
    SyncBody<Nothing> clear_cache;
    SyncBody<Nothing, CachedIpaInput> delete_cached_ipa;
    SyncBody<std::string> get_exports_dir;
    TaskBody<Nothing> open_exports_folder;
};

struct CatalogCommands {
    TaskBody<nlohmann::json> fetch_catalog;
    TaskBody<nlohmann::json, std::string /*app_id*/> fetch_app_info;
    TaskBody<CatalogInstallResolution, ResolveCatalogInput> resolve_catalog_install;
    TaskBody<AccountRestoreProbe, ProbeAccountRestoreAppInput> probe_account_restore_for_app;
    TaskBody<AccountRestoreProbe> probe_account_restore_catalog;
};

struct UpdateCommands {
    TaskBody<UpdateCheckResult> check_for_update;
    TaskBody<std::string, std::string /*url*/> download_update;
    TaskBody<Nothing, std::string /*path*/> install_downloaded_update;
};

// Built as CommandTable{settings, devices, jobs, accounts, cache, catalog, update}; each
// group is built with designated initialisers naming all of its slots.
struct CommandTable : SettingsCommands,
                      DeviceCommands,
                      JobCommands,
                      AccountCommands,
                      CacheCommands,
                      CatalogCommands,
                      UpdateCommands {};

static_assert(!std::is_default_constructible_v<CommandTable>, "every command slot is filled when the table is built");


// get_app_version_info's fixed answer.
AppVersionInfo app_version_info();

}  // namespace dravin
