/*
 * Gives each command a number and declares the two conversions between that number and the name
 * the page uses.
 */
#pragma once
// The 38 commands the page may call, matched by exact name.

#include <optional>
#include <string_view>

namespace dravin {

// Values start at 0 without gaps because they index the name array; a new enumerator needs its
// name at the same position there.
enum class CommandId {
    LoginApple,
    LogoutApple,
    GetAuthStatus,
    SwitchAppleAccount,
    RemoveAppleAccount,
    ListConnectedDevices,
    SelectDevice,
    GetDeviceInfo,
    TrustDevice,
    ListInstalledApps,
    ReverseBackup,
    EnqueueCatalogInstall,
    EnqueueCatalogExport,
    EnqueueLocalInstall,
    EnqueueOpenExportsFolder,
    ListInstallJobs,
    CancelInstallJob,
    RetryInstallJob,
    ListCachedIpas,
    DeleteCachedIpa,
    ClearCache,
    GetCacheSize,
    GetExportsDir,
    OpenExportsFolder,
    GetSettings,
    SaveSettings,
    GetIpatoolRandomPassphrase,
    RegenerateIpatoolRandomPassphrase,
    ListActionHistory,
    GetAppVersionInfo,
    FetchCatalog,
    FetchAppInfo,
    ResolveCatalogInstall,
    ProbeAccountRestoreForApp,
    ProbeAccountRestoreCatalog,
    CheckForUpdate,
    DownloadUpdate,
    InstallDownloadedUpdate,
};

// Sizes the name array. It is not derived from the enum, so it has to be raised by hand with each
// new enumerator.
inline constexpr int command_count = 38;

// Exact, case-sensitive; no trimming. Grouped by length, as direct comparisons.
std::optional<CommandId> match_command(std::string_view name);
std::string_view command_name(CommandId id);

}  // namespace dravin
