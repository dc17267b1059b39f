#pragma once
// The vendor's self-update manifest (ota.php): check_for_update on the page's call, and the
// one start-up check that announces a newer release with "ota-available".

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>

namespace dravin {

// Members of the wrong type are absent and the flags take their defaults; never fails.
UpdateCheckResult parse_update_info(const nlohmann::json& manifest);

// The manifest, or the service's failure text unchanged.
boost::asio::awaitable<Result<UpdateCheckResult>> check_ota_update(Services& services);

inline constexpr std::chrono::milliseconds ota_startup_delay{3000};

// Once per start, `delay` after it: with auto_update on and a newer release, emits
// "ota-available". Every failure ends it silently.
boost::asio::awaitable<void> ota_startup_check(Services& services, AppState& state,
                                               std::chrono::milliseconds delay = ota_startup_delay);

}  // namespace dravin
