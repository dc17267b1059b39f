#pragma once
// The records that commands answer with and events carry, and the job records of the
// job table and channel.

#include "shell/command_inputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dravin {

enum class JobStatus { Queued, Running, Done, Failed, Cancelled };
const char* job_status_text(JobStatus status);
inline bool is_active(JobStatus status) { return status <= JobStatus::Running; }

struct CatalogInstall {
    CatalogInstallInput input;
};
struct CatalogExport {
    CatalogInstallInput input;
};
struct LocalInstall {
    std::string path;
};
struct OpenExportsFolder {};
using JobParams = std::variant<CatalogInstall, CatalogExport, LocalInstall, OpenExportsFolder>;

struct InstallJob {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string phase;
    double percent = 0;
    std::string message;
    JobStatus status = JobStatus::Queued;
    std::optional<std::string> error;
    std::uint64_t created_at = 0;
    std::string kind;
    bool retryable = false;
    std::optional<JobParams> params;  // never sent to the page
};

struct JobRequest {
    std::string job_id;
    JobParams params;
};

struct InstallProgress {
    std::string job_id;
    std::string phase;
    double percent = 0;
    std::string message;
    JobStatus status = JobStatus::Queued;
    std::optional<std::string> error;
};

enum class SessionState { Active, Saved, Expired, Needs2fa, Damaged, NotSaved };
const char* session_state_text(SessionState state);

struct AccountStatus {
    std::string email;
    bool active = false;
    bool session_saved = false;
    SessionState session_state = SessionState::NotSaved;
    std::uint64_t added_at = 0;
    // Why the session could not be checked: the credential store's own text, when it failed
    // or did not answer for the passphrase. The state is then what the files tell.
    std::optional<std::string> session_error;
};

struct AuthStatus {
    bool authenticated = false;
    std::optional<std::string> email;
    std::vector<AccountStatus> accounts;
};

// How far get_auth_status goes for the active account: the client's session check (which
// needs the credential store), or only what the files tell, answered without the store.
enum class AuthStatusDepth { CheckSession, FilesOnly };

struct DeviceInfo {
    std::string udid;
    std::optional<std::string> product_type;
    std::optional<std::string> product_version;
    std::optional<std::string> device_name;
    std::optional<std::uint8_t> battery_current_capacity;
    // Set for an iPhone that is connected but waits to be unlocked or to trust this computer:
    // what the user must do. Only the few values it gives before that are known then.
    std::optional<std::string> waiting;
};

struct InstalledApp {
    std::string bundle_id;
    std::optional<std::string> name;
    std::optional<std::string> version;
};

struct CachedIpa {
    std::string filename;
    std::string path;
    std::optional<std::string> bundle_id;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::uint64_t size = 0;
    std::uint64_t modified_at = 0;
    std::optional<bool> device_compatible;  // left out when it cannot be told
};

struct ActionHistoryEntry {
    std::string id;
    std::optional<std::string> account_email;  // left out when absent
    std::optional<std::string> device_udid;    // left out when absent
    std::string title;
    std::string subtitle;
    std::string status;
    std::string kind;
    std::uint64_t finished_at = 0;
};

struct AppVersionInfo {
    std::string version;
    std::string build;
    bool beta = false;
};

struct CatalogInstallResolution {
    std::string app_id;
    std::string app_title;
    std::string title;
    std::optional<std::string> description;  // left out when absent
    std::string version;
    std::string bundle_id;
    std::optional<std::string> app_store_id;
    std::optional<std::string> min_ios;
    std::optional<std::string> icon_url;
    bool in_store = false;
    std::string source;  // "app_store" or "restore"
    std::string message;
    bool show_account_versions = false;
    std::optional<std::string> external_version_id;  // the entry's, trimmed; null when it has none
};

struct RestoreProbeItem {
    std::string app_id;
    std::string app_title;
    std::string title;
    std::optional<std::string> description;  // left out when absent
    std::string version;
    std::string bundle_id;
    std::optional<std::string> app_store_id;
    std::optional<std::string> min_ios;
    std::optional<std::string> icon_url;
    bool in_store = false;
    std::optional<bool> device_compatible;  // null when absent
    std::optional<std::string> external_version_id;  // the entry's, trimmed; null when it has none
};

struct AccountRestoreProbe {
    std::optional<std::string> device_ios;
    std::vector<RestoreProbeItem> items;
};

struct UpdateCheckResult {
    bool has_update = false;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> download_url;
    std::optional<std::string> notes;
    bool mandatory = false;
};

struct AppUpdateFound {
    std::string app_id;
    std::string title;
    std::string bundle_id;
    std::string installed_version;
    std::string remote_version;
    bool in_store = false;
    std::optional<std::string> app_store_id;
    std::optional<std::string> min_ios;
};

}  // namespace dravin
