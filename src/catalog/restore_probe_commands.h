#pragma once
// The two commands that tell the page which versions the signed-in Apple ID can install
// from its purchases: for one catalogue application, and for the whole catalogue.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/command_inputs.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace dravin {

boost::asio::awaitable<Result<AccountRestoreProbe>> probe_account_restore_for_app(Services& services, AppState& state,
                                                                                  ProbeAccountRestoreAppInput input);
boost::asio::awaitable<Result<AccountRestoreProbe>> probe_account_restore_catalog(Services& services, AppState& state);

// The catalogue command's order: compatible first, then the application title by bytes,
// then the version from the highest down; ties keep their order.
void sort_catalog_probe_items(std::vector<RestoreProbeItem>& items);

}  // namespace dravin
