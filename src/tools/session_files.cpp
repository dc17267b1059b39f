/*
 * Moves an Apple ID's session between the client's folder and that account's own copy folder.
 * ipatool_home_dir and account_session_dir settle the two ends, and copy_session_file carries the
 * bytes in both directions. Saving first checks who owns the client's folder and records the
 * e-mail beside the copy. restore_previous_session puts a clear and a restore between two
 * ownership marks, so a step that fails halfway leaves the folder marked as changing. The disk
 * holds all the state; nothing is remembered between calls.
 */
#include "tools/session_files.h"

#include "common/atomic_file.h"
#include "common/unicode_text.h"
#include "platform/environment.h"
#include "platform/process_probe.h"
#include "shell/app_data_folder.h"
#include "shell/cache_index.h"
#include "shell/services.h"
#include "tools/client_folder_owner.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace dravin {
namespace {

namespace fs = std::filesystem;

constexpr const char* account_file = "account";
constexpr const char* cookies_file = "cookies";
constexpr const char* cookie_lock_file = "cookies.lock";
// The age is compared with <=, so a lock exactly 30 s old is still kept.
constexpr std::chrono::seconds cookie_lock_max_age{30};

// The error_code overload keeps a refused delete from throwing, and a missing file is no error.
// fs::remove is not recursive, so a non-empty folder in the file's place stays.
void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Makes `folder` (and its missing parents) and keeps it to its owner, also when an earlier
// release created it with the default mode.
Result<void> make_private_folder(const fs::path& folder)
{
    if (auto made = create_private_folder(folder); !made)
        return made;
    std::error_code error;
    // With replace the mode becomes exactly 0700: group and other bits a folder already had are
    // dropped.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error)
        return fail(os_error_text(error.value()));
    return {};
}

}  // namespace

std::optional<fs::path> ipatool_home_dir(const Services& services)
{
    auto home = services.environment->home_dir();
    if (!home)
        return std::nullopt;
    return *home / ".ipatool";
}

bool bring_back_client_folder(const Services& services)
{
    auto home = ipatool_home_dir(services);
    if (!home)
        return false;
    std::error_code error;
    // Anything there, or a folder that cannot be looked at, stays as it is.
    if (fs::symlink_status(*home, error).type() != fs::file_type::not_found)
        return false;
    for (const auto& dir : services.environment->desktop_state_dirs()) {
        fs::path moved = dir / "ipatool";
        // The link itself is looked at, so a symbolic link named "ipatool" is passed over even
        // when it leads to a folder.
        if (!fs::is_directory(fs::symlink_status(moved, error)))
            continue;
        fs::create_directories(home->parent_path(), error);
        fs::rename(moved, *home, error);
        // The first folder found decides. When its rename fails, for instance across file systems,
        // later candidates are not tried.
        return !error;
    }
    return false;
}

bool is_session_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

bool has_ipatool_session(const Services& services)
{
    auto home = ipatool_home_dir(services);
    return home && is_session_file(*home / account_file);
}

void clear_ipatool_session(const Services& services)
{
    auto home = ipatool_home_dir(services);
    if (!home)
        return;
    remove_quietly(*home / account_file);
    remove_quietly(*home / cookies_file);
    // Forced skips only the age test: while a client runs, its lock stays even here.
    clear_stale_cookie_lock(services, CookieLockMode::Forced);
}

void clear_stale_cookie_lock(const Services& services, CookieLockMode mode)
{
    // The file clock gives the same kind of time as last_write_time, so the two can be subtracted
    // without conversion.
    clear_stale_cookie_lock(services, mode, fs::file_time_type::clock::now());
}

void clear_stale_cookie_lock(const Services& services, CookieLockMode mode, fs::file_time_type now)
{
    auto home = ipatool_home_dir(services);
    if (!home)
        return;
    fs::path lock = *home / cookie_lock_file;
    std::error_code error;
    // A dangling link still counts as a lock here, and the removal below deletes the link, not
    // what it points to.
    fs::file_status status = fs::symlink_status(lock, error);
    if (error || !fs::exists(status))
        return;
    if (mode == CookieLockMode::Normal) {
        fs::file_time_type written = fs::last_write_time(lock, error);
        if (error)
            return;
        // A time in the future says nothing about the lock's age: keep it.
        if (written > now || now - written <= cookie_lock_max_age)
            return;
    }
    // Both modes come through this test, so a lock of any age outlives the call while a client is
    // running.
    if (is_ipatool_running(services))
        return;
    remove_quietly(lock);
}

bool is_ipatool_running(const Services& services)
{
    // Without a process probe the answer is false, and clear_stale_cookie_lock then goes by the
    // mode and the age alone.
    return services.processes && services.processes->is_running("ipatool");
}

std::string account_folder_key(std::string_view email)
{
    std::string normal = lossy_utf8(normalize_email(email));
    std::string key;
    // In UTF-8 "é" is the bytes C3 A9. C3 masked with C0 is C0 and adds "_"; A9 masked with C0 is
    // 80, a continuation byte, and adds nothing.
    for (unsigned char c : normal) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            key += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // one "_" per character, not per byte
            key += '_';
    }
    return key;
}

namespace {

constexpr const char* email_record_file = "email";

// The e-mail recorded beside a copy; none for a folder an earlier release made.
std::optional<std::string> recorded_email(const fs::path& folder)
{
    // A record that cannot be read counts the same as a missing one.
    auto text = read_whole_file(folder / email_record_file);
    if (!text)
        return std::nullopt;
    return *text;
}

// "<key>" or "<key>-<n>": a key never holds "-", so no other key's folder has such a name.
bool is_folder_of_key(std::string_view name, std::string_view key)
{
    if (!name.starts_with(key))
        return false;
    name.remove_prefix(key.size());
    if (name.empty())
        return true;
    // For the key "box_one", the name "box_one-2" leaves "-2" and is accepted, "box_one-" leaves a
    // lone "-" and is refused, and "box_one_x" leaves "_x", which belongs to another key.
    if (name.size() < 2 || name.front() != '-')
        return false;
    name.remove_prefix(1);
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<fs::path> account_session_dir(const Services& services, std::string_view email)
{
    std::string key = account_folder_key(email);
    if (key.empty())
        return fail(no_email_text);
    auto data = services.environment->app_data_dir();
    if (!data)
        return data.error();
    const fs::path accounts = *data / "accounts";
    const std::string normal = normalize_email(email);
    std::set<std::string> taken;
    std::error_code error;
    // When the accounts folder does not exist yet, the iterator sets the error, the loop is
    // skipped and the plain key is returned as free.
    for (fs::directory_iterator it(accounts, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!is_folder_of_key(name, key))
            continue;
        taken.insert(name);
        // An optional without a value equals no string, so a folder without a record is not
        // matched here and is left to the test after the loop.
        if (recorded_email(it->path()) == normal)
            return it->path();
    }
    // A folder an earlier release made, with no e-mail recorded, is read as the key's; the
    // first save into it records the e-mail that owns it from then on.
    if (taken.count(key) && !recorded_email(accounts / key))
        return accounts / key;
    if (!taken.count(key))
        return accounts / key;
    // Reached when the plain folder is recorded for another e-mail. With "a_b_c_d" and "a_b_c_d-2"
    // both taken, the answer is "a_b_c_d-3"; the set is finite, so the loop ends.
    for (int n = 2;; ++n) {
        std::string name = key + "-" + std::to_string(n);
        if (!taken.count(name))
            return accounts / name;
    }
}

bool has_account_session(const Services& services, std::string_view email)
{
    auto folder = account_session_dir(services, email);
    return folder && is_session_file(*folder / account_file);
}

Result<void> copy_session_file(const fs::path& source, const fs::path& destination)
{
    // Tested before any folder is made, so a missing source leaves no empty folder behind.
    if (!is_session_file(source))
        return {};
    if (auto made = make_private_folder(destination.parent_path()); !made)
        return made;
    auto bytes = read_whole_file(source);
    if (!bytes)
        return bytes.error();
    return write_file_atomically(destination, *bytes, FilePrivacy::Private);
}

Result<void> save_account_session(const Services& services, std::string_view email)
{
    auto home = ipatool_home_dir(services);
    // A folder or a link in the client's place is no session and is not copied over a good copy.
    if (!home || !is_session_file(*home / account_file))
        return {};
    // Worked out before the owner test, so an e-mail with an empty key is an error even when the
    // client's folder belongs to someone else.
    auto folder = account_session_dir(services, email);
    if (!folder)
        return folder.error();
    // Only the folder's known owner's session goes into that owner's copy.
    if (!client_folder_belongs_to(services, email))
        return {};
    // make_private_folder sets the mode only of the folder it is given, so the accounts folder
    // gets its own call.
    if (auto made = make_private_folder(folder->parent_path()); !made)
        return made;
    if (auto made = make_private_folder(*folder); !made)
        return made;
    const std::string normal = normalize_email(email);
    // The e-mail is written before the session files. If a copy then fails, the folder is already
    // claimed for this account and no session lies there without an owner.
    if (recorded_email(*folder) != normal) {
        if (auto recorded = write_file_atomically(*folder / email_record_file, normal, FilePrivacy::Private);
            !recorded)
            return recorded;
    }
    if (auto copied = copy_session_file(*home / account_file, *folder / account_file); !copied)
        return copied;
    if (!is_session_file(*home / cookies_file)) {
        // Older cookies beside a newer account file would belong to another sign-in.
        remove_quietly(*folder / cookies_file);
        return {};
    }
    return copy_session_file(*home / cookies_file, *folder / cookies_file);
}

std::string session_not_saved_text(std::string_view email)
{
    return "Сессия для " + std::string(email) + " не сохранена. Войдите в этот Apple ID снова.";
}

Result<void> restore_account_session(const Services& services, std::string_view email)
{
    auto home = ipatool_home_dir(services);
    if (!home)
        return fail(no_ipatool_folder_text);
    auto folder = account_session_dir(services, email);
    if (!folder)
        return folder.error();
    if (!is_session_file(*folder / account_file))
        return fail(session_not_saved_text(email));
    if (auto made = make_private_folder(*home); !made)
        return made;
    if (auto copied = copy_session_file(*folder / account_file, *home / account_file); !copied)
        return copied;
    // A copy without cookies succeeds here and leaves the client's present cookies alone. A caller
    // changing accounts has to clear the client's session first, as restore_previous_session does.
    return copy_session_file(*folder / cookies_file, *home / cookies_file);
}

Result<void> restore_previous_session(const Services& services, const std::optional<std::string>& email)
{
    // When the mark cannot be written, the function stops before anything is deleted.
    if (auto marked = mark_client_folder_changing(services); !marked)
        return marked;
    clear_ipatool_session(services);
    if (email && has_account_session(services, *email)) {
        // A failed restore leaves the change marked: the next session step clears the folder.
        if (auto restored = restore_account_session(services, *email); !restored)
            return restored;
        return mark_client_folder_owner(services, *email);
    }
    // Without an e-mail or a saved copy the folder stays cleared and is recorded as nobody's.
    return mark_client_folder_owner(services, std::nullopt);
}

Result<void> remove_account_session(const Services& services, std::string_view email)
{
    auto folder = account_session_dir(services, email);
    if (!folder)
        return folder.error();
    std::error_code error;
    // For an account never saved, account_session_dir names a free folder that does not exist,
    // which ends here as success.
    fs::file_status status = fs::symlink_status(*folder, error);
    if (error || !fs::exists(status))
        return {};
    fs::remove_all(*folder, error);
    if (error)
        return fail(os_error_text(error.value()));
    return {};
}

}  // namespace dravin
