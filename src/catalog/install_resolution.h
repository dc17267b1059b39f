#pragma once
// Which version of a catalogue application to install, and from where: the App Store under
// the signed-in Apple ID, or an archived purchase that the Apple ID still holds.

#include "catalog/catalog_loading.h"
#include "common/result.h"
#include "runtime/async_mutex.h"
#include "shell/app_state.h"
#include "shell/command_inputs.h"
#include "shell/records.h"
#include "shell/services.h"
#include "tools/account_session.h"  // sign_in_first_text

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace dravin {

inline constexpr const char* no_catalog_app_text = "Не указано приложение каталога";
inline constexpr const char* no_bundle_id_text = "В каталоге отсутствует bundle_id";
inline constexpr const char* no_held_version_text = "На этом Apple ID не найдена доступная версия приложения.";
inline constexpr const char* store_version_text = "Доступна новая версия в App Store.";
inline constexpr const char* restore_version_text =
    "Найдена архивная версия в покупках Apple ID — установка через восстановление.";
inline constexpr const char* store_too_new_restore_text =
    "Версия из App Store не поддерживает iOS устройства — выбрана совместимая архивная версия из покупок.";

// The answer for one chosen entry; fails without a usable bundle id.
Result<CatalogInstallResolution> build_catalog_resolution(const std::string& app_id, const nlohmann::json& record,
                                                          const nlohmann::json& entry, std::string source,
                                                          std::string message);

// The held archived entry that fits the device, probing every archived entry. Fails with the
// check's text when a fitting entry before it could not be checked.
boost::asio::awaitable<Result<CatalogInstallResolution>> resolve_restore_version(
    Services& services, AppState& state, const std::string& app_id, const CatalogVersions& catalog,
    std::optional<std::string> device_ios);

// The decision once the versions and the device's iOS are known; a purchase check that failed
// is the answer wherever a held archived entry could have been chosen. The caller holds
// session_lock.
boost::asio::awaitable<Result<CatalogInstallResolution>> decide_catalog_install(
    Services& services, AppState& state, const std::string& app_id, const CatalogVersions& catalog,
    std::optional<std::string> device_ios, bool restore_only);

// The command: Apple ID and id checks, then everything else under session_lock.
boost::asio::awaitable<Result<CatalogInstallResolution>> resolve_catalog_install(Services& services, AppState& state,
                                                                                 ResolveCatalogInput input);

// A command on one catalogue app while it holds session_lock: the lock is released when this
// goes, so keep it alive for all the work it guards.
struct LockedAppSession {
    AsyncMutex::Guard guard;
    std::string app_id;  // trimmed, never empty
};

// The start of such a command: an Apple ID is signed in and the app id is not blank; then
// session_lock is taken and the App Store client's session is matched to the account.
boost::asio::awaitable<Result<LockedAppSession>> lock_app_session(Services& services, AppState& state,
                                                                  const std::string& app_id);

// The iOS version of the connected iPhone; none when there is none or it cannot be read.
boost::asio::awaitable<std::optional<std::string>> connected_device_ios(Services& services);

}  // namespace dravin
