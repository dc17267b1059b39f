/*
 * Turns records into compact JSON text for the page. Each write_record overload appends one
 * complete object to the caller's writer, so records nest: an outer record or a list opens its key
 * or array and calls the overload for the inner type. The event payloads take a second route: they
 * make their own writer and return finished text, two of them through nlohmann::json values, which
 * sort their members. Nothing is kept between calls.
 */
#include "shell/record_writers.h"

#include "common/json_writer.h"

#include <nlohmann/json.hpp>

namespace dravin {

// With no default case, a compiler that warns about unhandled enumerators can point to a status
// added later. The last return answers for a value outside the enum, such as one cast from an
// integer.
const char* job_status_text(JobStatus status)
{
    switch (status) {
    case JobStatus::Queued: return "queued";
    case JobStatus::Running: return "running";
    case JobStatus::Done: return "done";
    case JobStatus::Failed: return "failed";
    case JobStatus::Cancelled: return "cancelled";
    }
    return "queued";
}

// The texts are not always the lower-cased names: Needs2fa becomes needs_2fa and NotSaved
// not_saved. A value outside the enum reads as not_saved, the state a new AccountStatus starts
// with.
const char* session_state_text(SessionState state)
{
    switch (state) {
    case SessionState::Active: return "active";
    case SessionState::Saved: return "saved";
    case SessionState::Expired: return "expired";
    case SessionState::Needs2fa: return "needs_2fa";
    case SessionState::Damaged: return "damaged";
    case SessionState::NotSaved: return "not_saved";
    }
    return "not_saved";
}

void write_record(JsonWriter& w, const AccountStatus& r)
{
    // C++ converts a bare const char* to bool more readily than to std::string, so the state is
    // passed as an explicit std::string to stay a text.
    w.begin_object()
        .member("email", r.email)
        .member("active", r.active)
        .member("session_saved", r.session_saved)
        .member("session_state", std::string(session_state_text(r.session_state)))
        .member("added_at", r.added_at);
    // Only where the check could not be made, so that every other answer keeps its form.
    if (r.session_error)
        w.member("session_error", *r.session_error);
    w.end_object();
}

void write_record(JsonWriter& w, const AuthStatus& r)
{
    // The chain ends with an open key that the next write must fill; the vector overload does so
    // with an array, [] when there are no accounts.
    w.begin_object().member("authenticated", r.authenticated).member("email", r.email).key("accounts");
    write_record(w, r.accounts);
    w.end_object();
}

void write_record(JsonWriter& w, const DeviceInfo& r)
{
    w.begin_object()
        .member("udid", r.udid)
        .member("product_type", r.product_type)
        .member("product_version", r.product_version)
        .member("device_name", r.device_name)
        .key("battery_current_capacity");
    // The key is already written, so both branches must give it a value. The test is for presence,
    // not for zero: a charge of 0 is written as 0, only an absent one as null.
    if (r.battery_current_capacity)
        w.unsigned_integer(*r.battery_current_capacity);
    else
        w.null();
    // Only a waiting iPhone carries the member, so every other record stays as it was.
    if (r.waiting)
        w.member("waiting", r.waiting);
    w.end_object();
}

void write_record(JsonWriter& w, const InstalledApp& r)
{
    w.begin_object().member("bundle_id", r.bundle_id).member("name", r.name).member("version", r.version).end_object();
}

void write_record(JsonWriter& w, const CachedIpa& r)
{
    w.begin_object()
        .member("filename", r.filename)
        .member("path", r.path)
        .member("bundle_id", r.bundle_id)
        .member("name", r.name)
        .member("version", r.version)
        .member("size", r.size)
        .member("modified_at", r.modified_at);
    // Tests whether an answer exists, not what it is: a known false is still written as false.
    if (r.device_compatible)
        w.member("device_compatible", *r.device_compatible);
    w.end_object();
}

// Writes every field but params. A field added to the record reaches the page only when it is
// named here too.
void write_record(JsonWriter& w, const InstallJob& r)
{
    w.begin_object()
        .member("id", r.id)
        .member("title", r.title)
        .member("subtitle", r.subtitle)
        .member("phase", r.phase)
        .member("percent", r.percent)
        .member("message", r.message)
        .member("status", std::string(job_status_text(r.status)))
        .member("error", r.error)
        .member("created_at", r.created_at)
        .member("kind", r.kind)
        .member("retryable", r.retryable)
        .end_object();
}

// The job's id goes out as job_id here but as id in the InstallJob form, while status uses the
// same texts in both.
void write_record(JsonWriter& w, const InstallProgress& r)
{
    w.begin_object()
        .member("job_id", r.job_id)
        .member("phase", r.phase)
        .member("percent", r.percent)
        .member("message", r.message)
        .member("status", std::string(job_status_text(r.status)))
        .member("error", r.error)
        .end_object();
}

void write_record(JsonWriter& w, const ActionHistoryEntry& r)
{
    w.begin_object().member("id", r.id);
    if (r.account_email)
        w.member("account_email", *r.account_email);
    if (r.device_udid)
        w.member("device_udid", *r.device_udid);
    w.member("title", r.title)
        .member("subtitle", r.subtitle)
        .member("status", r.status)
        .member("kind", r.kind)
        .member("finished_at", r.finished_at)
        .end_object();
}

void write_record(JsonWriter& w, const AppVersionInfo& r)
{
    w.begin_object().member("version", r.version).member("build", r.build).member("beta", r.beta).end_object();
}

void write_record(JsonWriter& w, const CatalogInstallResolution& r)
{
    w.begin_object().member("app_id", r.app_id).member("app_title", r.app_title).member("title", r.title);
    if (r.description)
        w.member("description", *r.description);
    w.member("version", r.version)
        .member("bundle_id", r.bundle_id)
        .member("app_store_id", r.app_store_id)
        .member("min_ios", r.min_ios)
        .member("icon_url", r.icon_url)
        .member("in_store", r.in_store)
        .member("source", r.source)
        .member("message", r.message)
        .member("show_account_versions", r.show_account_versions)
        .member("external_version_id", r.external_version_id)
        .end_object();
}

void write_record(JsonWriter& w, const RestoreProbeItem& r)
{
    w.begin_object().member("app_id", r.app_id).member("app_title", r.app_title).member("title", r.title);
    if (r.description)
        w.member("description", *r.description);
    // device_compatible is written here even without an answer, as null, unlike in the CachedIpa
    // form, which then lacks the member.
    w.member("version", r.version)
        .member("bundle_id", r.bundle_id)
        .member("app_store_id", r.app_store_id)
        .member("min_ios", r.min_ios)
        .member("icon_url", r.icon_url)
        .member("in_store", r.in_store)
        .member("device_compatible", r.device_compatible)
        .member("external_version_id", r.external_version_id)
        .end_object();
}

void write_record(JsonWriter& w, const AccountRestoreProbe& r)
{
    w.begin_object().member("device_ios", r.device_ios).key("items");
    write_record(w, r.items);
    w.end_object();
}

void write_record(JsonWriter& w, const UpdateCheckResult& r)
{
    w.begin_object()
        .member("has_update", r.has_update)
        .member("version", r.version)
        .member("build", r.build)
        .member("download_url", r.download_url)
        .member("notes", r.notes)
        .member("mandatory", r.mandatory)
        .end_object();
}

void write_record(JsonWriter& w, const AppUpdateFound& r)
{
    w.begin_object()
        .member("app_id", r.app_id)
        .member("title", r.title)
        .member("bundle_id", r.bundle_id)
        .member("installed_version", r.installed_version)
        .member("remote_version", r.remote_version)
        .member("in_store", r.in_store)
        .member("app_store_id", r.app_store_id)
        .member("min_ios", r.min_ios)
        .end_object();
}

// Gives the same members as the write_record form but in another order: there has_update comes
// first, here the keys are sorted to build, download_url, has_update, mandatory, notes, version.
nlohmann::json update_check_value(const UpdateCheckResult& r)
{
    // A missing text becomes an explicit null, so all six keys are present whatever the check
    // found.
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return nlohmann::json{
        {"has_update", r.has_update},
        {"version", text_or_null(r.version)},
        {"build", text_or_null(r.build)},
        {"download_url", text_or_null(r.download_url)},
        {"notes", text_or_null(r.notes)},
        {"mandatory", r.mandatory},
    };
}

std::string ota_available_payload(const UpdateCheckResult& update)
{
    JsonWriter w;
    // nlohmann::json reads a braced list of pairs that each start with a string as an object, not
    // an array. Once sorted, auto_install comes before update.
    w.value(nlohmann::json{{"update", update_check_value(update)}, {"auto_install", true}});
    return w.take();
}

std::string ota_progress_payload(double percent)
{
    JsonWriter w;
    w.begin_object().member("percent", percent).end_object();
    return w.take();
}

std::string background_status_payload(const std::string& error)
{
    JsonWriter w;
    // The order given here does not reach the text: error "x" comes out as
    // {"error":"x","source":"smart-updater"}.
    w.value(nlohmann::json{{"source", "smart-updater"}, {"error", error}});
    return w.take();
}

}  // namespace dravin
