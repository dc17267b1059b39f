#pragma once
// The purchase phase of a catalogue download: binds the application to the signed-in
// Apple ID (by bundle id, then by numeric App Store id) and, when no attempt succeeds,
// asks the Apple ID's version list whether the application is there at all.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/command_inputs.h"
#include "shell/services.h"
#include "tools/tool_paths.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace dravin {

// What the download keeps of the purchase phase: the failed attempts ("Попытка {}:\n{}",
// joined with a blank line) for a detailed failure text, none when there is nothing to add.
struct PurchasePhase {
    std::optional<std::string> attempts_text;
};

// After a successful purchase the store needs a moment before the download sees it.
inline constexpr std::chrono::milliseconds purchase_settle_pause{700};

inline constexpr const char* purchase_message = "Привязка приложения к Apple ID";
inline constexpr const char* purchases_not_set_up_text = "Apple ID ещё не настроен для покупок в App Store";

// Emits the "purchase" phase at `start_percent`, then tries the purchases. Fails at once
// with a failure that says the Apple ID cannot buy, or with the last attempt's failure
// when the version list holds nothing and the failure is not a general one. Runs from a
// coroutine on the runtime; the caller holds session_lock.
boost::asio::awaitable<Result<PurchasePhase>> purchase_for_download(Services& services, AppState& state,
                                                                    std::string job_id, CatalogInstallInput input,
                                                                    ToolPaths tools, std::string passphrase,
                                                                    double start_percent);

// Whether the Apple ID's version list of the application holds any version: the list that
// the purchase probes and earlier checks share (tools/version_list_check.h), asked for when
// none is kept. A list that could not be had answers no and is not kept. A client too old
// for list-versions fails with the text that says so.
boost::asio::awaitable<Result<bool>> account_lists_versions(Services& services, AppState& state,
                                                            CatalogInstallInput input, ToolPaths tools,
                                                            std::string passphrase);

}  // namespace dravin
