#pragma once
// Fills the dispatcher's table with the bodies of every library. The one place that knows
// them all.

#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/services.h"

namespace dravin {

CommandTable make_command_table(Services& services, AppState& state);

// get_settings, save_settings, the two random-key commands and list_action_history.
SettingsCommands settings_bodies(Services& services, AppState& state);

// list_connected_devices, select_device, get_device_info, trust_device, list_installed_apps
// and reverse_backup.
DeviceCommands device_bodies(Services& services, AppState& state);

// The four enqueue commands, list_install_jobs, cancel_install_job and retry_install_job.
JobCommands job_bodies(Services& services, AppState& state);

// login_apple, logout_apple, get_auth_status, switch_apple_account and remove_apple_account.
AccountCommands account_bodies(Services& services, AppState& state);
// fetch_catalog, fetch_app_info, resolve_catalog_install and the two restore probes.
CatalogCommands catalog_bodies(Services& services, AppState& state);

// list_cached_ipas, get_cache_size, clear_cache, delete_cached_ipa, get_exports_dir and
// open_exports_folder.
CacheCommands jobs_cache_bodies(Services& services, AppState& state);

// check_for_update, download_update and install_downloaded_update.
UpdateCommands update_bodies(Services& services, AppState& state);

// The vendor's release-signing public keys this build trusts (hex, comma-separated).
inline constexpr const char* built_in_update_keys = DRAVIN_UPDATE_PUBLIC_KEYS;

}  // namespace dravin
