#pragma once
// The background task that announces newer catalogue versions of the applications on the
// iPhone: one pass 15 s after start, then one 600 s after each pass ends, for the whole run.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace dravin {

inline constexpr const char* catalog_item_without_id_text = "Каталог вернул приложение без id";

struct WatcherPeriods {
    std::chrono::milliseconds first_pass{std::chrono::seconds(15)};
    std::chrono::milliseconds between_passes{std::chrono::seconds(600)};
};

// (bundle id, remote version) pairs announced in this run.
using AnnouncedUpdates = std::set<std::pair<std::string, std::string>>;

// Digits (of any script), dot-separated groups, and at most one "-" or "+" tail of ASCII
// letters, digits and dots; white space around is ignored.
bool is_version_text(std::string_view text);

// One pass: catalogue, known ids, installed applications, events. Fails with the text that
// "background-status" carries.
boost::asio::awaitable<Result<void>> run_watcher_pass(Services& services, AnnouncedUpdates& announced);

// Never ends; a failed pass is reported and the next one follows on schedule.
boost::asio::awaitable<void> app_update_watcher(Services& services, AppState& state, WatcherPeriods periods = {});

}  // namespace dravin
