#pragma once
// The end of one run: the job's final event and the bookkeeping the rest of the program
// relies on (pending record, cancel flag, history entry, notification, broken session), in
// the order each outcome needs.

#include "common/result.h"
#include "jobs/job_executor.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace dravin {

// How a failed run is worded on the job card.
enum class FailureWording { Install, Download };

boost::asio::awaitable<void> end_run(Services& services, AppState& state, const JobSteps& steps,
                                     const std::string& job_id, FailureWording wording, Result<void> outcome);

// Whether a failure text speaks of a broken session or keychain: the tool's own words, or
// the user text that the tool layer makes of them.
bool speaks_of_broken_session(const std::string& text);

}  // namespace dravin
