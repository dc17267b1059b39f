#pragma once
// Whose session the App Store client's folder holds, kept in a small record of ours beside the
// copies (accounts/ipatool-owner.json, written atomically). Every step that changes the
// client's folder marks the change first and names the new owner once it is known, so after a
// crash a folder whose owner is not the active Apple ID is known and is put back. The client's
// own files stay opaque. Blocking file work; the callers hold session_lock (or run at start,
// before any command).

#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct Services;

struct ClientFolderOwner {
    std::optional<std::string> owner;  // whose session the folder holds; none: nobody's
    bool changing = false;             // a step is changing the folder: whose it holds is unknown
    // A sign-in waiting for its code, whose files the client left in the folder.
    std::optional<std::string> awaiting_code;
};

// The record; none when there is none (an earlier release's data). A record that cannot be
// read counts as a change under way.
std::optional<ClientFolderOwner> read_client_folder_owner(const Services& services);

// The folder is being changed (for the sign-in of `awaiting_code`, when given).
Result<void> mark_client_folder_changing(const Services& services,
                                         const std::optional<std::string>& awaiting_code = std::nullopt);
// The folder holds `owner`'s session (none: nobody's), the change done.
Result<void> mark_client_folder_owner(const Services& services, const std::optional<std::string>& owner);

// Whether the record names `email` as the owner, with no change under way.
bool client_folder_belongs_to(const Services& services, std::string_view email);

// Before a session step: when the folder is not known to hold the active account's session,
// the active account's copy is put back, or the folder is cleared when it has none. A folder
// left by the sign-in of `keep_awaiting_code` waiting for its code stays as it is. Without a
// record (data of an earlier release) the folder is taken as the active account's, as before.
// Answers the failure to write the record or to restore the copy.
Result<void> settle_client_folder(const Services& services, const std::optional<std::string>& active,
                                  const std::optional<std::string>& keep_awaiting_code = std::nullopt);

}  // namespace dravin
