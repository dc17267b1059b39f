#pragma once
// settings.json: the user's settings, read whole by every user (nothing is cached) and
// written whole by save_settings. Blocking file work; load_settings and save_settings also ask
// the credential store, so they run on the store lane (shell/store_calls.h). Never call
// while holding a lock of AppState.

#include "common/result.h"
#include "shell/app_settings.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct Services;

// Mirrors `detailed_errors` of the last successful load and of the last save that passed its
// checks; failure texts read it when they are worded. False until the first load.
extern std::atomic<bool> detailed_errors_switch;

inline constexpr const char* settings_file_name = "settings.json";

// The path of settings.json; creates the application data folder.
Result<std::filesystem::path> settings_path(const Services& services);

// The settings with defaults, normalised values, the keychain-mode migration and the plain
// passphrase. Only a missing file gives the first-run record (and creates the default
// folders); an unreadable one answers the system's text, a refused one
// "Повреждён файл настроек: …". Never writes the file.
Result<AppSettings> load_settings(const Services& services);

// The same without the keychain secrets, for the readers that need no key: the passphrase is
// absent and nothing asks the credential store (a file older than the keychain mode reads as
// mode "random" until a load above runs its migration). Never waits on a bus.
Result<AppSettings> load_settings_without_key(const Services& services);

// What load_settings answers, when it can be had without the credential store (no passphrase
// in the file to open, no legacy migration to run); none when the store is needed. An error
// is load_settings' own. Never waits on a bus.
Result<std::optional<AppSettings>> load_settings_unless_store_needed(const Services& services);

// The trimmed `selected_device_udid` of the settings; none when it is absent or blank or
// the settings cannot be loaded. Reads settings.json: blocking.
std::optional<std::string> load_selected_device_udid(const Services& services);

// Normalises and checks `settings`, makes sure the random key exists in mode "random",
// creates both folders and replaces the file atomically, the passphrase protected.
Result<void> save_settings(const Services& services, AppSettings settings);

// One load→change→save cycle under the file's lock, for writers that change one member; the
// passphrase is written back as it was stored, and the store is asked only for the migration
// of a file older than the keychain mode when the build carries a legacy passphrase.
Result<void> change_settings(const Services& services, const std::function<void(AppSettings&)>& change);

// The Dravin folder in the user's downloads folder; creates nothing.
Result<std::string> default_exports_dir(const Services& services);

std::string normalize_theme(std::string_view theme);
std::string normalize_keychain_mode(std::string_view mode);

// The file's exact text for a record whose passphrase is already in its stored form.
std::string settings_file_text(const AppSettings& settings);

}  // namespace dravin
