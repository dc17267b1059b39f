/*
 * Keeps a JSON record of whose session the client's folder holds and decides from it whether the
 * folder must be restored. Both mark functions replace the whole record through write_record(),
 * and read_client_folder_owner() turns it back into a value, with doubt expressed as a change
 * under way. settle_client_folder() builds on that: it first brings back a moved folder, then
 * adopts, keeps or restores.
 */
#include "tools/client_folder_owner.h"

#include "common/atomic_file.h"
#include "platform/environment.h"
#include "shell/app_data_folder.h"
#include "shell/cache_index.h"
#include "shell/services.h"
#include "tools/session_files.h"

#include <nlohmann/json.hpp>

namespace dravin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Result<fs::path> record_path(const Services& services)
{
    auto data = services.environment->app_data_dir();
    if (!data)
        return data.error();
    return *data / "accounts" / "ipatool-owner.json";
}

std::optional<std::string> optional_text(const json& value, const char* key)
{
    auto found = value.find(key);
    if (found == value.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

Result<void> write_record(const Services& services, const ClientFolderOwner& record)
{
    auto path = record_path(services);
    if (!path)
        return path.error();
    if (auto made = create_private_folder(path->parent_path()); !made)
        return made;
    // A missing owner or code is written as null, which optional_text() reads back as none because
    // it is not a string.
    json value = {{"owner", record.owner ? json(*record.owner) : json(nullptr)},
                  {"changing", record.changing},
                  {"awaiting_code", record.awaiting_code ? json(*record.awaiting_code) : json(nullptr)}};
    return write_file_atomically(*path, value.dump(2) + "\n", FilePrivacy::Private);
}

}  // namespace

std::optional<ClientFolderOwner> read_client_folder_owner(const Services& services)
{
    auto path = record_path(services);
    if (!path)
        return ClientFolderOwner{.owner = std::nullopt, .changing = true, .awaiting_code = std::nullopt};
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as a record that cannot be
    // read, not as no record.
    if (!fs::exists(fs::symlink_status(*path, error)))
        return std::nullopt;
    ClientFolderOwner unknown{.owner = std::nullopt, .changing = true, .awaiting_code = std::nullopt};
    auto text = read_whole_file(*path);
    if (!text)
        return unknown;
    json value = json::parse(*text, nullptr, false);
    // Parsing without exceptions gives a discarded value for broken text, which is no object. An
    // object lacking a boolean "changing", such as {"owner": null}, counts as unknown too.
    if (!value.is_object() || !value.contains("changing") || !value["changing"].is_boolean())
        return unknown;
    return ClientFolderOwner{.owner = optional_text(value, "owner"),
                             .changing = value["changing"].get<bool>(),
                             .awaiting_code = optional_text(value, "awaiting_code")};
}

Result<void> mark_client_folder_changing(const Services& services, const std::optional<std::string>& awaiting_code)
{
    return write_record(services, {.owner = std::nullopt, .changing = true, .awaiting_code = awaiting_code});
}

Result<void> mark_client_folder_owner(const Services& services, const std::optional<std::string>& owner)
{
    std::optional<std::string> normal;
    // Stored in normalized form, the form client_folder_belongs_to() compares with.
    if (owner)
        normal = normalize_email(*owner);
    return write_record(services, {.owner = normal, .changing = false, .awaiting_code = std::nullopt});
}

bool client_folder_belongs_to(const Services& services, std::string_view email)
{
    auto record = read_client_folder_owner(services);
    return record && !record->changing && record->owner == normalize_email(email);
}

Result<void> settle_client_folder(const Services& services, const std::optional<std::string>& active,
                                  const std::optional<std::string>& keep_awaiting_code)
{
    // A folder a hand-run client moved away comes back before anything is put into its place.
    (void)bring_back_client_folder(services);
    auto record = read_client_folder_owner(services);
    // Without a record the folder itself is left alone and only the record is written.
    if (!record)
        return mark_client_folder_owner(services, active);
    // Two empty values are equal as well: a folder that is nobody's is settled when no account is
    // active. `active` is compared as given.
    if (!record->changing && record->owner == active)
        return {};
    // The test that `keep_awaiting_code` is set matters: two empty optionals compare equal, so an
    // interrupted change with no sign-in waiting would otherwise be left unrestored.
    if (record->changing && keep_awaiting_code && record->awaiting_code == keep_awaiting_code)
        return {};
    return restore_previous_session(services, active);
}

}  // namespace dravin
