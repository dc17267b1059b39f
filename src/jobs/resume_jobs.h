#pragma once
// The start-up task that brings back the jobs that were queued or running when the program
// last stopped.

#include "shell/app_state.h"
#include "shell/cache_records.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace dravin {

// Each pending record of cache.json becomes a queued job again, in the order of the file;
// those whose kind and inputs allow it are sent to the executor. Writes nothing to
// cache.json. Runs once per start.
boost::asio::awaitable<void> resume_pending_jobs(Services& services, AppState& state,
                                                 std::shared_ptr<JobChannel> sender);

inline constexpr const char* resumed_message = "Возобновление после перезапуска…";

// The queued job a pending record of cache.json comes back as; its parameters are none when
// the record's kind and inputs cannot be run again. Pure.
InstallJob resumed_job(const PendingJobRecord& record);

}  // namespace dravin
