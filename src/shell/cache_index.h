#pragma once
// cache.json: the stored Apple IDs and the active one, the pending jobs, the action history
// and the catalogue ids last seen. Nothing is kept in memory: every change is one whole
// load→change→save cycle under the file's process-wide lock, and a save replaces the file
// atomically. Blocking file work; call from a worker or a synchronous command.

#include "common/result.h"
#include "shell/cache_records.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

struct Services;

// The credential-store user that holds the active Apple ID's e-mail (service "Dravin").
inline constexpr const char* auth_email_user = "apple_auth_email";
inline constexpr std::size_t history_limit = 200;
inline constexpr const char* account_not_listed_text = "Аккаунт не найден в списке";

// The path of cache.json; creates the application data folder.
Result<std::filesystem::path> cache_path(const Services& services);

// The index as stored, an older lone `auth_email` moved into `apple_accounts`. Never fails:
// a missing, unreadable or refused file is the empty index. Writes nothing.
AppCache load_app_cache(const Services& services);

// Replaces the file with `cache` (`known_app_ids` sorted, repeats dropped). A file that could
// not be read is first kept aside: as cache.json.corrupt, or cache.json.corrupt.1, .2, … when
// earlier ones were kept, never over one of them.
Result<void> save_app_cache(const Services& services, const AppCache& cache);

// One whole cycle: load, `change`, save. A failure answered by `change` writes nothing and
// is the result; otherwise the save's result is.
Result<void> change_app_cache(const Services& services, const std::function<Result<void>(AppCache&)>& change);

// Trimmed and lower-cased by Unicode rules, as every stored e-mail is.
std::string normalize_email(std::string_view email);

// The job queue's records. Each answers the save's failure text.
Result<void> add_pending_job(const Services& services, const PendingJobRecord& record);
// A removal that cannot be saved is kept in memory, as a job's end is (end_pending_job).
Result<void> remove_pending_job(const Services& services, std::string_view job_id);
// Replaces an entry of the same id; newest first (equal times keep their order), at most 200.
Result<void> add_history_entry(const Services& services, const InstallJob& job, std::string status,
                               std::optional<std::string> account_email, std::optional<std::string> device_udid);
Result<void> remove_history_entry(const Services& services, std::string_view job_id);
// The end of a job in one save: its pending record leaves and, when `job` is given, its
// history entry is added as add_history_entry adds it. A crash keeps both or neither. An end
// that cannot be saved is kept in memory: every later load shows it and the next save that
// succeeds writes it, so only a restart before that save can bring the job back.
Result<void> end_pending_job(const Services& services, std::string_view job_id, const InstallJob* job,
                             std::string status, std::optional<std::string> account_email,
                             std::optional<std::string> device_udid);
// A failed job queued again, in one save: its history entry leaves, its record comes back.
Result<void> requeue_pending_job(const Services& services, const PendingJobRecord& record);
// The watcher's ids; a failed save is dropped (the watcher writes them again when they differ).
void update_known_app_ids(const Services& services, const std::set<std::string>& ids);

// The stored Apple IDs. Each answers the save's failure text.
Result<void> remember_account(const Services& services, std::string_view email);
// Also writes the e-mail into the credential entry (a store failure is ignored);
// "Аккаунт не найден в списке" when the e-mail is not stored.
Result<void> set_active_account(const Services& services, std::string_view email);
// Removing the active account also deletes the credential entry, which would otherwise
// still name it (a store failure is ignored).
Result<void> remove_stored_account(const Services& services, std::string_view email);

// A sign-in's change in one save: the account is stored (when it is not yet) and made active;
// the credential entry is written after the save (a store failure is ignored).
Result<void> remember_and_activate_account(const Services& services, std::string_view email);
// A removal's change in one save: the account leaves and, when it was the active one,
// `successor` (a stored account, else none) becomes active. The credential entry follows:
// rewritten with the successor or deleted (a store failure is ignored).
Result<void> remove_account_handing_over(const Services& services, std::string_view email,
                                         const std::optional<std::string>& successor);

// The history of the selected iPhone, or all of it when none of its entries is for that
// iPhone or none is selected; newest first. Never fails.
std::vector<ActionHistoryEntry> list_action_history(const Services& services);

}  // namespace dravin
