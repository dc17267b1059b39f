#pragma once
// The values a job starts with, the record that keeps it across restarts, and the message
// that hands it to the executor. Pure functions.

#include "shell/cache_records.h"
#include "shell/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

inline constexpr const char* job_kind_install = "install";
inline constexpr const char* job_kind_export = "export";
inline constexpr const char* job_kind_open_exports = "open_exports";

inline constexpr const char* phase_queue = "queue";
inline constexpr const char* phase_device = "device";
inline constexpr const char* phase_install = "install";
inline constexpr const char* phase_export = "export";
inline constexpr const char* phase_complete = "complete";
inline constexpr const char* phase_cancelled = "cancelled";
inline constexpr const char* phase_failed = "failed";

// "install" and "export" jobs offer a retry; "open_exports" and any other kind do not.
bool kind_is_retryable(std::string_view kind);

// The kind a job with these parameters has.
const char* job_kind_of(const JobParams& params);

// A queued job at phase "queue", percent 0, without an error.
InstallJob queued_job(std::string id, std::string title, std::string subtitle, std::string message,
                      std::uint64_t created_at, std::string kind, std::optional<JobParams> params);

// What cache.json keeps of a queued job: the catalogue input or the local path by its
// parameters, nothing of either for the other kinds.
PendingJobRecord pending_record_of(const InstallJob& job);

// The parameters a stored record can be run with again, by its kind (compared exactly):
// none when the record lacks what the kind needs or the kind is unknown.
std::optional<JobParams> params_of_record(const PendingJobRecord& record);

// The list the page gets: copies, newest `created_at` first.
std::vector<InstallJob> sorted_newest_first(std::vector<InstallJob> jobs);

}  // namespace dravin
