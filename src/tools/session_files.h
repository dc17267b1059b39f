#pragma once
// The App Store client's session files in its folder ($HOME/.ipatool) and the copy of each
// Apple ID's session under the application data folder's accounts/<key>. The files belong to
// the client: they are only tested, copied whole and deleted here. Copies are written through
// a temporary file and a rename, 0600 in 0700 folders. No lock is taken; the callers hold
// session_lock. Blocking file work; call from the blocking pool.

#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct Services;

enum class CookieLockMode {
    Normal,  // only a lock left unwritten for more than 30 s
    Forced,  // whatever its age
};

inline constexpr const char* no_ipatool_folder_text = "Не найдена папка ipatool";
inline constexpr const char* no_email_text = "Укажите Apple ID";

// The client's folder: the profile folder joined with ".ipatool"; none without a profile.
std::optional<std::filesystem::path> ipatool_home_dir(const Services& services);

// A newer client (2.7) given $XDG_STATE_HOME or $XDG_DATA_HOME, run by hand or by an earlier
// release of Dravin, moved $HOME/.ipatool to <that folder>/ipatool. When the client's folder is
// absent and such a folder is there, it is moved back by the same rename; with both present
// both stay, and $HOME/.ipatool counts, as it does for the client itself. A file in its place
// is not the client's folder and is left alone. Answers whether it moved the folder.
bool bring_back_client_folder(const Services& services);

// Whether the client's folder holds a session: its `account` is a session file.
bool has_ipatool_session(const Services& services);

// Deletes the client's `account` and `cookies`, then removes its cookie lock in forced mode.
// Failures are passed over.
void clear_ipatool_session(const Services& services);

// Deletes the client's cookies.lock unless a client runs or, in normal mode, the lock was
// written in the last 30 s (or in the future). `now` stands in for the clock in tests.
void clear_stale_cookie_lock(const Services& services, CookieLockMode mode);
void clear_stale_cookie_lock(const Services& services, CookieLockMode mode, std::filesystem::file_time_type now);

bool is_ipatool_running(const Services& services);

// The copy folder's name for an e-mail: trimmed, lower-cased, then every character other
// than an ASCII letter or digit replaced by "_" (" Box.One " gives "box_one").
std::string account_folder_key(std::string_view email);

// The copy folder of an e-mail under the application data folder's accounts: the folder of
// its key (accounts/<key>, then accounts/<key>-2, …) whose recorded e-mail is this one; else
// accounts/<key> when an earlier release made it and no e-mail is recorded there; else the
// first free one, where a new copy goes. Two e-mails with one key so never share a copy, and
// a copy recorded for another e-mail is never this one's. Nothing is created. An e-mail whose
// key is empty is refused, so that the accounts folder itself is never taken for a copy.
Result<std::filesystem::path> account_session_dir(const Services& services, std::string_view email);

// Whether the account's copy holds a session: its `account` is a session file.
bool has_account_session(const Services& services, std::string_view email);

// A session file is a regular file in its own place: a folder or a symbolic link there is none.
// Its bytes are the client's (the stock client writes an encrypted token) and are never read
// for meaning; any content counts, an empty file included.
bool is_session_file(const std::filesystem::path& path);

// Copies `source` byte for byte over `destination` (0600, through a temporary file and a
// rename), creating the destination's folder 0700. A source that is not a session file (missing,
// a folder, a link) copies nothing and succeeds. The failure text is the system's.
Result<void> copy_session_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// The client's session into the account's copy, the e-mail recorded beside it. Nothing is
// copied without a client session or when the client's folder is not known to be this
// account's (client_folder_owner.h); when the client has no `cookies`, the copy's are removed.
Result<void> save_account_session(const Services& services, std::string_view email);

// The account's copy into the client's folder. Fails with "Не найдена папка ipatool" without
// a profile and with "Сессия для {} не сохранена. Войдите в этот Apple ID снова." without a
// saved session; copying over the client's files fails with the system's text.
Result<void> restore_account_session(const Services& services, std::string_view email);

// Clears the client's session, then restores the account's copy when there is one; the
// client's folder is marked as changing meanwhile, then as the account's (or nobody's).
Result<void> restore_previous_session(const Services& services, const std::optional<std::string>& email);

// Deletes the account's copy folder; a missing folder is success.
Result<void> remove_account_session(const Services& services, std::string_view email);

// The text restore_account_session answers for an account without a saved copy.
std::string session_not_saved_text(std::string_view email);

}  // namespace dravin
