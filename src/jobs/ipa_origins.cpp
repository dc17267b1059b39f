/*
 * Keeps a JSON list that ties a file path to the version id the file was downloaded for, and
 * answers from it whether a file may pass for the current version. Recording is a
 * read-modify-write: the stored list is loaded, pruned, given the new entry and written back whole
 * under one lock. Loading takes the same lock and gives a map, which the caller then queries
 * without touching the disk again. Text that cannot be parsed yields an empty map instead of an
 * error.
 */
#include "jobs/ipa_origins.h"

#include "common/atomic_file.h"
#include "common/json_document.h"
#include "common/json_writer.h"
#include "common/unicode_text.h"
#include "platform/environment.h"
#include "shell/app_data_folder.h"
#include "shell/services.h"

#include <mutex>

namespace dravin {
namespace {

namespace fs = std::filesystem;

constexpr const char* list_key = "ipa_origins";

// The one value of `key`; null when the entry lacks it, holds it twice, or is no object.
const JsonNode* sole_member(const JsonNode& entry, std::string_view key, bool& repeated)
{
    // On a repeated key this still returns the last match, so the caller must test `repeated` as
    // well as the pointer.
    const JsonNode* found = nullptr;
    for (const auto& member : entry.members) {
        if (member.first != key)
            continue;
        repeated = repeated || found != nullptr;
        found = &member.second;
    }
    return found;
}

// The path text a record is kept under.
std::string origin_key(const fs::path& ipa) { return ipa.lexically_normal().string(); }

Result<fs::path> origins_path(const Services& services)
{
    auto folder = services.environment->app_data_dir();
    if (!folder)
        return folder.error();
    return *folder / ipa_origins_file_name;
}

// Takes no lock itself: both callers already hold the one for this path.
IpaOrigins load_at(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return {};
    auto text = read_whole_file(path);
    if (!text)
        return {};
    return read_ipa_origins(*text);
}

}  // namespace

IpaOrigins read_ipa_origins(std::string_view text)
{
    IpaOrigins origins;
    auto document = parse_json_document(text);
    if (!document || !document->is_object())
        return origins;
    bool repeated = false;
    const JsonNode* list = sole_member(*document, list_key, repeated);
    if (!list || repeated || !list->is_array())
        return origins;
    for (const auto& entry : list->items) {
        if (!entry.is_object())
            continue;
        // One flag serves both lookups and is never reset between them, so a duplicate of either
        // member rejects the entry.
        bool twice = false;
        const JsonNode* path = sole_member(entry, "path", twice);
        const JsonNode* id = sole_member(entry, "external_version_id", twice);
        // A missing id is accepted and reads like null: the current version.
        if (twice || !path || !path->is_string() || (id && !id->is_string() && !id->is_null()))
            continue;
        std::optional<std::string> picked;
        if (id && id->is_string() && !is_blank(id->text))
            picked = id->text;
        // When two entries share a path, the later one wins.
        origins[path->text] = std::move(picked);
    }
    return origins;
}

std::string write_ipa_origins(const IpaOrigins& origins)
{
    JsonWriter writer(JsonWriter::Style::Pretty);
    writer.begin_object().key(list_key).begin_array();
    for (const auto& [path, picked] : origins) {
        writer.begin_object().member("path", path).member("external_version_id", picked).end_object();
    }
    writer.end_array().end_object();
    return writer.take() + "\n";
}

IpaOrigins load_ipa_origins(const Services& services)
{
    auto path = origins_path(services);
    if (!path)
        return {};
    std::lock_guard cycle(file_cycle_lock(*path));
    return load_at(*path);
}

Result<void> record_ipa_origin(const Services& services, const fs::path& ipa,
                               const std::optional<std::string>& external_version_id)
{
    std::string key = origin_key(ipa);
    // JSON holds only UTF-8: such a file stays without a record, as one of an earlier release.
    if (!is_valid_utf8(key))
        return {};
    auto path = origins_path(services);
    if (!path)
        return path.error();
    if (auto created = create_private_folder(path->parent_path()); !created)
        return created.error();
    // Held from the load to the write, so that two recordings at once cannot lose each other's
    // entry.
    std::lock_guard cycle(file_cycle_lock(*path));
    IpaOrigins origins = load_at(*path);
    for (auto it = origins.begin(); it != origins.end();) {
        std::error_code error;
        // A failed check keeps the record: dropping it would turn a picked version into a current
        // one.
        bool gone = !fs::exists(fs::path(it->first), error) && !error;
        it = gone ? origins.erase(it) : std::next(it);
    }
    // Replaces an older record of the same path: a file once picked as "123" and now fetched as
    // current ends with no id.
    origins[key] = external_version_id;
    return write_file_atomically(*path, write_ipa_origins(origins));
}

bool downloaded_as_current(const IpaOrigins& origins, const fs::path& ipa)
{
    auto found = origins.find(origin_key(ipa));
    return found == origins.end() || !found->second;
}

}  // namespace dravin
