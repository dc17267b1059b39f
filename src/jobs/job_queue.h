#pragma once
// Putting a job into the queue: its cancel flag, its pending record, its entry in the job
// table and its request in the job channel. Run from a coroutine on the runtime's executor.

#include "common/result.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace dravin {

// Sends the request, waiting while the channel holds 64; false when the channel is closed.
// Holds no lock while it waits.
boost::asio::awaitable<bool> send_job_request(AppState& state, JobRequest request);

// Queues a new job (its `params` must be set) and answers its id, or `closed_text` when the
// channel is closed: the job then stays queued with its flag and its pending record, and the
// next start resumes it. The flag and the record exist before the job is in the table, so a
// cancel the page sends as soon as it sees the job is never lost. A record that cannot be
// written answers the system's text, and nothing is queued.
boost::asio::awaitable<Result<std::string>> queue_new_job(Services& services, AppState& state, InstallJob job,
                                                          std::string closed_text);

}  // namespace dravin
