/*
 * Keeps the index file cache.json: pending jobs, action history, known app ids and the Apple
 * accounts. A change passes through one cycle under the file's lock: load, apply job ends whose
 * save failed earlier, change, save, then queue any matching credential store write. The loaded
 * FileState travels with the cache to the save, which sets an unreadable file aside before
 * writing. Ends that cannot be saved stay in process memory and are applied by later loads, so
 * readers see them too.
 */
#include "shell/cache_index.h"

#include "common/atomic_file.h"
#include "common/unicode_text.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/environment.h"
#include "shell/app_data_folder.h"
#include "shell/services.h"
#include "shell/settings_file.h"
#include "shell/store_calls.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace dravin {
namespace {

// load_at gives an empty cache for both Missing and Unreadable, but only Unreadable makes save_at
// put the old file aside before it writes.
enum class FileState { Missing, Read, Unreadable };

struct LoadedCache {
    AppCache cache;
    FileState state = FileState::Missing;
};

// An index written before the list of accounts existed names its one account in auth_email.
void migrate_lone_auth_email(const Services& services, AppCache& cache)
{
    // A list that has entries wins; the old field counts only while the list is empty.
    if (!cache.apple_accounts.empty() || !cache.auth_email)
        return;
    std::string email = normalize_email(*cache.auth_email);
    if (email.empty())
        return;
    cache.apple_accounts.push_back(AppleAccount{email, services.clock->now_unix_seconds()});
    if (!cache.active_account_email)
        cache.active_account_email = email;
}

LoadedCache load_at(const Services& services, const std::filesystem::path& path)
{
    LoadedCache loaded;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // Only ENOENT counts as no file; another error, such as a denied folder, must not lead a
        // save to treat the index as absent.
        loaded.state = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return loaded;
    }
    // Assumed until the text has been read, found to be UTF-8 and parsed, so each early return
    // below reports it.
    loaded.state = FileState::Unreadable;
    auto text = read_whole_file(path);
    if (!text || !is_valid_utf8(*text))
        return loaded;
    auto cache = read_app_cache_text(*text);
    if (!cache)
        return loaded;
    loaded.cache = std::move(*cache);
    loaded.state = FileState::Read;
    migrate_lone_auth_email(services, loaded.cache);
    return loaded;
}

// Job ends whose save failed, by cache path, oldest first. Every load applies them, so the
// next cycle whose save succeeds writes them, and then forgets them. Added and forgotten only
// under the path's cycle lock.
struct UnsavedEnd {
    std::string job_id;
    std::optional<ActionHistoryEntry> entry;
};

// Process-wide and in memory alone, so a kept end lasts until a save succeeds or the program ends.
// It has a mutex of its own because load_app_cache reads it without the cycle lock.
class UnsavedEnds {
public:
    static UnsavedEnds& instance()
    {
        static UnsavedEnds ends;
        return ends;
    }
    void keep(const std::filesystem::path& path, UnsavedEnd end)
    {
        std::lock_guard lock(mutex_);
        ends_[path.string()].push_back(std::move(end));
    }
    std::vector<UnsavedEnd> of(const std::filesystem::path& path)
    {
        std::lock_guard lock(mutex_);
        auto found = ends_.find(path.string());
        return found == ends_.end() ? std::vector<UnsavedEnd>{} : found->second;
    }
    void forget(const std::filesystem::path& path)
    {
        std::lock_guard lock(mutex_);
        ends_.erase(path.string());
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<UnsavedEnd>> ends_;
};

void apply_end(AppCache& cache, const UnsavedEnd& end);

void apply_unsaved_ends(const std::filesystem::path& path, AppCache& cache)
{
    for (const UnsavedEnd& end : UnsavedEnds::instance().of(path))
        apply_end(cache, end);
}

// The state stays that of the file, even when the kept ends have filled an otherwise empty cache.
LoadedCache load_with_unsaved_ends(const Services& services, const std::filesystem::path& path)
{
    LoadedCache loaded = load_at(services, path);
    apply_unsaved_ends(path, loaded.cache);
    return loaded;
}

Result<void> save_at(const std::filesystem::path& path, const AppCache& cache, FileState state)
{
    AppCache stored = cache;
    // std::unique removes only equal neighbours, so the ids are sorted first: b, a, b becomes a,
    // b, b and then a, b.
    std::sort(stored.known_app_ids.begin(), stored.known_app_ids.end());
    stored.known_app_ids.erase(std::unique(stored.known_app_ids.begin(), stored.known_app_ids.end()),
                               stored.known_app_ids.end());
    std::string text = app_cache_file_text(stored);
    if (state == FileState::Unreadable) {
        if (auto kept = keep_refused_file_aside(path); !kept)
            return kept;
    }
    return write_file_atomically(path, text);
}

// The store's copy of the active Apple ID follows the index. Nobody waits for it: the index
// alone names the account when the store cannot be written or does not answer.
void mirror_auth_email(const Services& services, std::optional<std::string> email)
{
    // The lambda may run after this function has returned, so it owns the email and holds the bare
    // store pointer, which must stay valid until the queued work is done.
    CredentialStore* store = services.credentials;
    post_store_work(services, [store, email = std::move(email)] {
        if (email)
            (void)store->set(auth_email_user, *email);
        else
            (void)store->remove(auth_email_user);
    });
}

// A whole cycle under the file's lock. `after_save` runs under the lock too, so a credential
// entry that mirrors the index is queued (and written) in the same order as the index itself.
Result<void> run_cycle(const Services& services, const std::function<Result<void>(AppCache&)>& change,
                       const std::function<void(const AppCache&)>& after_save = {})
{
    auto path = cache_path(services);
    if (!path) {
        // Without a path the change still runs, on an empty index, so its own refusal (an account
        // not listed) comes before the path's error.
        AppCache empty;
        if (auto changed = change(empty); !changed)
            return changed;
        return path.error();
    }
    // Held from load to save: two cycles that had both loaded the same index would otherwise each
    // write back their own change and lose the other's.
    std::lock_guard cycle(file_cycle_lock(*path));
    LoadedCache loaded = load_with_unsaved_ends(services, *path);
    if (auto changed = change(loaded.cache); !changed)
        return changed;
    if (auto saved = save_at(*path, loaded.cache, loaded.state); !saved)
        return saved;
    // The load applied them, so the file now holds them.
    UnsavedEnds::instance().forget(*path);
    if (after_save)
        after_save(loaded.cache);
    return {};
}

template <class Records>
void erase_id(Records& records, std::string_view id)
{
    std::erase_if(records, [id](const auto& record) { return record.id == id; });
}

void sort_newest_first(std::vector<ActionHistoryEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.finished_at > b.finished_at; });
}

}  // namespace

Result<std::filesystem::path> cache_path(const Services& services)
{
    auto folder = services.environment->app_data_dir();
    if (!folder)
        return folder.error();
    if (auto created = create_private_folder(*folder); !created)
        return created.error();
    return *folder / "cache.json";
}

// Takes no cycle lock and reports no error: a missing path or an unreadable file gives an empty
// cache, with kept ends applied where there is a path.
AppCache load_app_cache(const Services& services)
{
    auto path = cache_path(services);
    if (!path)
        return AppCache{};
    return load_with_unsaved_ends(services, *path).cache;
}

Result<void> save_app_cache(const Services& services, const AppCache& cache)
{
    auto path = cache_path(services);
    if (!path)
        return path.error();
    std::lock_guard cycle(file_cycle_lock(*path));
    // The load serves only to learn the file's state; `cache` replaces the whole index. A change
    // based on what the file holds belongs in change_app_cache, where load and save share one
    // lock.
    return save_at(*path, cache, load_at(services, *path).state);
}

Result<void> change_app_cache(const Services& services, const std::function<Result<void>(AppCache&)>& change)
{
    return run_cycle(services, change);
}

// The form in which accounts are stored and compared; the account functions below pass their
// `email` through it before they search the list.
std::string normalize_email(std::string_view email) { return to_lower_unicode(trim_unicode(email)); }

Result<void> add_pending_job(const Services& services, const PendingJobRecord& record)
{
    return run_cycle(services, [&](AppCache& cache) -> Result<void> {
        erase_id(cache.pending_jobs, record.id);
        cache.pending_jobs.push_back(record);
        return {};
    });
}

namespace {

// The time is taken here, so an end that is saved only later still carries the moment it was
// recorded.
ActionHistoryEntry history_entry_of(const Services& services, const InstallJob& job, std::string status,
                                    std::optional<std::string> account_email, std::optional<std::string> device_udid)
{
    return ActionHistoryEntry{
        .id = job.id,
        .account_email = std::move(account_email),
        .device_udid = std::move(device_udid),
        .title = job.title,
        .subtitle = job.subtitle,
        .status = std::move(status),
        .kind = job.kind,
        .finished_at = services.clock->now_unix_seconds(),
    };
}

void insert_history_entry(AppCache& cache, ActionHistoryEntry entry)
{
    erase_id(cache.action_history, entry.id);
    cache.action_history.push_back(std::move(entry));
    // Stable, so an entry of the same second as older ones goes after them.
    sort_newest_first(cache.action_history);
    // The list is newest first, so the cut drops the oldest; a new entry older than a full list is
    // dropped itself.
    if (cache.action_history.size() > history_limit)
        cache.action_history.resize(history_limit);
}

// Applying the same end again still leaves no pending record and at most one history entry, since
// the id is erased before anything is inserted.
void apply_end(AppCache& cache, const UnsavedEnd& end)
{
    erase_id(cache.pending_jobs, end.job_id);
    if (end.entry)
        insert_history_entry(cache, *end.entry);
}

// One cycle that ends a job; when its save fails, the end is kept for the saves after it.
Result<void> end_or_keep(const Services& services, UnsavedEnd end)
{
    auto path = cache_path(services);
    if (!path)
        return path.error();
    std::lock_guard cycle(file_cycle_lock(*path));
    LoadedCache loaded = load_with_unsaved_ends(services, *path);
    apply_end(loaded.cache, end);
    // Unlike run_cycle, this answers a failed save by keeping the end while the lock is still
    // held. The error is returned all the same, though later loads in this process already show
    // the job as ended.
    if (auto saved = save_at(*path, loaded.cache, loaded.state); !saved) {
        UnsavedEnds::instance().keep(*path, std::move(end));
        return saved;
    }
    UnsavedEnds::instance().forget(*path);
    return {};
}

}  // namespace

Result<void> remove_pending_job(const Services& services, std::string_view job_id)
{
    return end_or_keep(services, UnsavedEnd{.job_id = std::string(job_id), .entry = std::nullopt});
}

Result<void> add_history_entry(const Services& services, const InstallJob& job, std::string status,
                               std::optional<std::string> account_email, std::optional<std::string> device_udid)
{
    ActionHistoryEntry entry =
        history_entry_of(services, job, std::move(status), std::move(account_email), std::move(device_udid));
    return run_cycle(services, [&](AppCache& cache) -> Result<void> {
        // run_cycle calls the change once, with or without a path, so the entry may be moved out.
        insert_history_entry(cache, std::move(entry));
        return {};
    });
}

Result<void> end_pending_job(const Services& services, std::string_view job_id, const InstallJob* job,
                             std::string status, std::optional<std::string> account_email,
                             std::optional<std::string> device_udid)
{
    UnsavedEnd end{.job_id = std::string(job_id), .entry = std::nullopt};
    // Without a job only the pending record goes; the status, account and device are then unused.
    if (job)
        end.entry = history_entry_of(services, *job, std::move(status), std::move(account_email), std::move(device_udid));
    return end_or_keep(services, std::move(end));
}

Result<void> requeue_pending_job(const Services& services, const PendingJobRecord& record)
{
    return run_cycle(services, [&](AppCache& cache) -> Result<void> {
        // A kept end of this job is applied by the load before this runs, so the requeue has the
        // last word, and a successful save then forgets that end.
        erase_id(cache.action_history, record.id);
        erase_id(cache.pending_jobs, record.id);
        cache.pending_jobs.push_back(record);
        return {};
    });
}

Result<void> remove_history_entry(const Services& services, std::string_view job_id)
{
    return run_cycle(services, [&](AppCache& cache) -> Result<void> {
        erase_id(cache.action_history, job_id);
        return {};
    });
}

void update_known_app_ids(const Services& services, const std::set<std::string>& ids)
{
    (void)run_cycle(services, [&](AppCache& cache) -> Result<void> {
        cache.known_app_ids.assign(ids.begin(), ids.end());
        return {};
    });
}

Result<void> remember_account(const Services& services, std::string_view email)
{
    std::string normal = normalize_email(email);
    return run_cycle(services, [&](AppCache& cache) -> Result<void> {
        auto& accounts = cache.apple_accounts;
        // An account already listed keeps the time it was first added with; the cycle still saves.
        if (std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == normal; }))
            return {};
        accounts.push_back(AppleAccount{normal, services.clock->now_unix_seconds()});
        std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a.email < b.email; });
        return {};
    });
}

Result<void> set_active_account(const Services& services, std::string_view email)
{
    std::string normal = normalize_email(email);
    auto change = [&](AppCache& cache) -> Result<void> {
        const auto& accounts = cache.apple_accounts;
        // A refusal here stops the cycle before the save, so neither the file nor the credential
        // store's copy changes.
        if (std::none_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == normal; }))
            return fail(account_not_listed_text);
        cache.active_account_email = normal;
        cache.auth_email = normal;
        return {};
    };
    return run_cycle(services, change, [&](const AppCache&) { mirror_auth_email(services, normal); });
}

Result<void> remove_stored_account(const Services& services, std::string_view email)
{
    std::string normal = normalize_email(email);
    // Set by the change and read after the save: the store's copy is removed only if the account
    // was the active one.
    bool was_active = false;
    auto change = [&](AppCache& cache) -> Result<void> {
        std::erase_if(cache.apple_accounts, [&](const auto& a) { return a.email == normal; });
        if (cache.active_account_email && *cache.active_account_email == normal) {
            cache.active_account_email.reset();
            cache.auth_email.reset();
            was_active = true;
        }
        return {};
    };
    return run_cycle(services, change, [&](const AppCache&) {
        if (was_active)
            mirror_auth_email(services, std::nullopt);
    });
}

Result<void> remember_and_activate_account(const Services& services, std::string_view email)
{
    std::string normal = normalize_email(email);
    // Listing and activating share one cycle, so this call never saves the account as listed but
    // not yet active.
    auto change = [&](AppCache& cache) -> Result<void> {
        auto& accounts = cache.apple_accounts;
        if (std::none_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == normal; })) {
            accounts.push_back(AppleAccount{normal, services.clock->now_unix_seconds()});
            std::stable_sort(accounts.begin(), accounts.end(),
                             [](const auto& a, const auto& b) { return a.email < b.email; });
        }
        cache.active_account_email = normal;
        cache.auth_email = normal;
        return {};
    };
    return run_cycle(services, change, [&](const AppCache&) { mirror_auth_email(services, normal); });
}

Result<void> remove_account_handing_over(const Services& services, std::string_view email,
                                         const std::optional<std::string>& successor)
{
    std::string normal = normalize_email(email);
    bool was_active = false;
    std::optional<std::string> next;
    auto change = [&](AppCache& cache) -> Result<void> {
        std::erase_if(cache.apple_accounts, [&](const auto& a) { return a.email == normal; });
        if (!cache.active_account_email || *cache.active_account_email != normal)
            return {};
        was_active = true;
        const auto& accounts = cache.apple_accounts;
        // The successor is looked up after the removal and compared as given, without normalizing.
        // With accounts a and b, and a active and removed, successor b becomes active, while a or
        // an unlisted name leaves none active.
        if (successor && std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == *successor; }))
            next = *successor;
        cache.active_account_email = next;
        cache.auth_email = next;
        return {};
    };
    return run_cycle(services, change, [&](const AppCache&) {
        if (!was_active)
            return;
        mirror_auth_email(services, next);
    });
}

std::vector<ActionHistoryEntry> list_action_history(const Services& services)
{
    std::vector<ActionHistoryEntry> history = load_app_cache(services).action_history;
    std::vector<ActionHistoryEntry> result;
    if (auto udid = load_selected_device_udid(services)) {
        // Copied, not moved, because the full history is still needed when no entry matches.
        std::copy_if(history.begin(), history.end(), std::back_inserter(result),
                     [&](const auto& entry) { return entry.device_udid == udid; });
    }
    // With no device selected, or no entry of its own found, the whole history is shown: five
    // entries that all belong to another device give five, not none.
    if (result.empty())
        result = std::move(history);
    sort_newest_first(result);
    return result;
}

}  // namespace dravin
