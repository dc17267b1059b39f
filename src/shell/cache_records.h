#pragma once
// The records of cache.json and the file's text: strict reading (a repeated key, a null
// list or a bad time stamp anywhere refuses the whole file) and the pretty-printed form.

#include "common/result.h"
#include "shell/command_inputs.h"
#include "shell/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

struct AppleAccount {
    std::string email;
    std::uint64_t added_at = 0;

    bool operator==(const AppleAccount&) const = default;
};

// One queued or running job, kept so that it is resumed after a restart.
struct PendingJobRecord {
    std::string id;
    std::string kind;
    std::string title;
    std::string subtitle;
    std::optional<CatalogInstallInput> catalog_input;
    std::optional<std::string> local_path;
    std::uint64_t created_at = 0;

    bool operator==(const PendingJobRecord&) const = default;
};

struct AppCache {
    std::vector<std::string> known_app_ids;
    std::optional<std::string> auth_email;  // the older form of the active account
    std::vector<AppleAccount> apple_accounts;
    std::optional<std::string> active_account_email;
    std::vector<PendingJobRecord> pending_jobs;
    std::vector<ActionHistoryEntry> action_history;  // newest first, at most 200
};

// Reads the whole text of cache.json; the refusal text never reaches the user.
Result<AppCache> read_app_cache_text(std::string_view text);

// The file's text exactly as given (the save sorts `known_app_ids` before).
std::string app_cache_file_text(const AppCache& cache);

}  // namespace dravin
