/*
 * Translates between the command names the page sends and CommandId values, in both directions.
 * match_command turns an incoming name into an id by comparing it with literals, and command_name
 * turns an id back into text by indexing `names`. The two directions keep separate copies of each
 * spelling, so a command that is added, renamed or moved has to be changed in the array, the
 * switch and the enum together. Nothing here allocates or changes state, so both functions may be
 * called from any thread.
 */
#include "shell/command_names.h"

#include <array>

namespace dravin {
namespace {

// Indexed by the enum's numeric value, so the order must be that of CommandId: SelectDevice is the
// seventh enumerator, value 6, and names[6] is "select_device". An excess entry does not compile,
// but a missing one does: the array is then filled up with an empty view at its end, and each name
// after the gap answers for the wrong id.
constexpr std::array<std::string_view, command_count> names{
    "login_apple",
    "logout_apple",
    "get_auth_status",
    "switch_apple_account",
    "remove_apple_account",
    "list_connected_devices",
    "select_device",
    "get_device_info",
    "trust_device",
    "list_installed_apps",
    "reverse_backup",
    "enqueue_catalog_install",
    "enqueue_catalog_export",
    "enqueue_local_install",
    "enqueue_open_exports_folder",
    "list_install_jobs",
    "cancel_install_job",
    "retry_install_job",
    "list_cached_ipas",
    "delete_cached_ipa",
    "clear_cache",
    "get_cache_size",
    "get_exports_dir",
    "open_exports_folder",
    "get_settings",
    "save_settings",
    "get_ipatool_random_passphrase",
    "regenerate_ipatool_random_passphrase",
    "list_action_history",
    "get_app_version_info",
    "fetch_catalog",
    "fetch_app_info",
    "resolve_catalog_install",
    "probe_account_restore_for_app",
    "probe_account_restore_catalog",
    "check_for_update",
    "download_update",
    "install_downloaded_update",
};

}  // namespace

// Nullopt is the answer for an unknown name, the empty one included; the dispatcher then reports
// the call as not its own.
std::optional<CommandId> match_command(std::string_view name)
{
    // The length leaves at most four candidates to compare. A literal has to sit under the case of
    // its own length or it can never match. "Get_settings", 12 long, is compared with three names
    // and refused for its capital; a name of length 24 goes straight to the default.
    switch (name.size()) {
    case 11:
        if (name == "login_apple") return CommandId::LoginApple;
        if (name == "clear_cache") return CommandId::ClearCache;
        return std::nullopt;
    case 12:
        if (name == "logout_apple") return CommandId::LogoutApple;
        if (name == "trust_device") return CommandId::TrustDevice;
        if (name == "get_settings") return CommandId::GetSettings;
        return std::nullopt;
    case 13:
        if (name == "select_device") return CommandId::SelectDevice;
        if (name == "save_settings") return CommandId::SaveSettings;
        if (name == "fetch_catalog") return CommandId::FetchCatalog;
        return std::nullopt;
    case 14:
        if (name == "reverse_backup") return CommandId::ReverseBackup;
        if (name == "get_cache_size") return CommandId::GetCacheSize;
        if (name == "fetch_app_info") return CommandId::FetchAppInfo;
        return std::nullopt;
    case 15:
        if (name == "get_auth_status") return CommandId::GetAuthStatus;
        if (name == "get_device_info") return CommandId::GetDeviceInfo;
        if (name == "get_exports_dir") return CommandId::GetExportsDir;
        if (name == "download_update") return CommandId::DownloadUpdate;
        return std::nullopt;
    case 16:
        if (name == "list_cached_ipas") return CommandId::ListCachedIpas;
        if (name == "check_for_update") return CommandId::CheckForUpdate;
        return std::nullopt;
    case 17:
        if (name == "list_install_jobs") return CommandId::ListInstallJobs;
        if (name == "retry_install_job") return CommandId::RetryInstallJob;
        if (name == "delete_cached_ipa") return CommandId::DeleteCachedIpa;
        return std::nullopt;
    case 18:
        if (name == "cancel_install_job") return CommandId::CancelInstallJob;
        return std::nullopt;
    case 19:
        if (name == "list_installed_apps") return CommandId::ListInstalledApps;
        if (name == "open_exports_folder") return CommandId::OpenExportsFolder;
        if (name == "list_action_history") return CommandId::ListActionHistory;
        return std::nullopt;
    case 20:
        if (name == "switch_apple_account") return CommandId::SwitchAppleAccount;
        if (name == "remove_apple_account") return CommandId::RemoveAppleAccount;
        if (name == "get_app_version_info") return CommandId::GetAppVersionInfo;
        return std::nullopt;
    case 21:
        if (name == "enqueue_local_install") return CommandId::EnqueueLocalInstall;
        return std::nullopt;
    case 22:
        if (name == "list_connected_devices") return CommandId::ListConnectedDevices;
        if (name == "enqueue_catalog_export") return CommandId::EnqueueCatalogExport;
        return std::nullopt;
    case 23:
        if (name == "enqueue_catalog_install") return CommandId::EnqueueCatalogInstall;
        if (name == "resolve_catalog_install") return CommandId::ResolveCatalogInstall;
        return std::nullopt;
    case 25:
        if (name == "install_downloaded_update") return CommandId::InstallDownloadedUpdate;
        return std::nullopt;
    case 27:
        if (name == "enqueue_open_exports_folder") return CommandId::EnqueueOpenExportsFolder;
        return std::nullopt;
    case 29:
        if (name == "get_ipatool_random_passphrase") return CommandId::GetIpatoolRandomPassphrase;
        if (name == "probe_account_restore_for_app") return CommandId::ProbeAccountRestoreForApp;
        if (name == "probe_account_restore_catalog") return CommandId::ProbeAccountRestoreCatalog;
        return std::nullopt;
    case 36:
        if (name == "regenerate_ipatool_random_passphrase") return CommandId::RegenerateIpatoolRandomPassphrase;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The id must be one of the enumerators, as the index is not checked. The view points at a string
// literal, so it stays valid for the whole run and needs no copy.
std::string_view command_name(CommandId id) { return names[static_cast<std::size_t>(id)]; }

}  // namespace dravin
