#pragma once
// The page's snapshot of the job table.

#include "common/result.h"
#include "shell/app_state.h"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace dravin {

// Copies of every job, newest `created_at` first. Never fails.
boost::asio::awaitable<Result<std::vector<InstallJob>>> list_install_jobs(AppState& state);

}  // namespace dravin
