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

// Every ending writes its one save (pending record out, history entry in) before its final
// event, which is the job's last: a cancel's own event never comes after it. A save that fails
// is named in the final event's error, after the failure text of a failed job. Never throws.
boost::asio::awaitable<void> end_run(Services& services, AppState& state, const JobSteps& steps,
                                     const std::string& job_id, FailureWording wording, Result<void> outcome);

// Leads the error of a final event whose end could not be written to cache.json.
inline constexpr const char* end_not_saved_prefix = "Итог задачи не записан: ";

// Whether a failure text speaks of a broken session or keychain: the tool's own words, or
// the user text that the tool layer makes of them.
bool speaks_of_broken_session(const std::string& text);

}  // namespace dravin
