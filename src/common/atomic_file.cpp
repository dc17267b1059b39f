/*
 * Replaces files as a whole and deals with what is left when that goes wrong. A write goes to a
 * randomly named temporary beside the target, is flushed, and takes the target's place by rename;
 * a crash before the rename leaves only the temporary, which is_interrupted_write knows by its
 * name and remove_interrupted_writes deletes. The name patterns built and recognised here must
 * therefore change together. Load and save cycles are kept apart by file_cycle_lock, which the
 * callers take; the write itself takes no lock.
 */
#include "common/atomic_file.h"

#include "common/regular_file_read.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravin {
namespace {

constexpr std::string_view temporary_prefix = ".dravin-tmp.";
constexpr std::size_t random_digits = 16;

// ".dravin-tmp.<name>.<16 hex digits>": hidden, and never a name a user gives a file.
std::string temporary_name(const std::filesystem::path& path)
{
    // One generator per thread, so drawing a name needs no lock. A name that is already taken
    // makes the O_EXCL open fail rather than overwrite anything.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    return std::string(temporary_prefix) + path.filename().string() + suffix;
}

bool is_random_suffix(std::string_view text)
{
    // Seventeen characters: the dot and sixteen digits. Only lower case counts, as that is what
    // %llx writes.
    if (text.size() != random_digits + 1 || text.front() != '.')
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Earlier releases wrote "<name>.<16 hex digits>.tmp" beside the file.
bool is_earlier_temporary_of(std::string_view name, std::span<const std::string_view> own_files)
{
    constexpr std::string_view ending = ".tmp";
    if (!name.ends_with(ending))
        return false;
    // "cache.json.0123456789abcdef.tmp" loses ".tmp", then the seventeen characters of dot and
    // digits, and "cache.json" must be among the caller's own files. A user's file could have this
    // shape, so the shape alone is not enough.
    name.remove_suffix(ending.size());
    if (name.size() <= random_digits + 1 || !is_random_suffix(name.substr(name.size() - random_digits - 1)))
        return false;
    name.remove_suffix(random_digits + 1);
    return std::find(own_files.begin(), own_files.end(), name) != own_files.end();
}

Result<void> write_all(int fd, std::string_view bytes)
{
    // write may take only part of the bytes, so the loop goes on from where it stopped; a signal
    // before the first byte (EINTR) just repeats the call.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, FilePrivacy privacy)
{
    // It has to be in the target's own folder, because rename cannot move a file to another file
    // system.
    std::filesystem::path temporary = path.parent_path() / temporary_name(path);
    mode_t mode = privacy == FilePrivacy::Private ? 0600 : 0644;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(os_error_text(errno));
    // `written` keeps the first failure: later steps run or report only while it is a success,
    // except close, which must run either way to release the descriptor.
    Result<void> written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0)
        written = fail(os_error_text(errno));
    if (::close(fd) != 0 && written)
        written = fail(os_error_text(errno));
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = fail(os_error_text(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The rename is durable only once the folder entry is on disk too.
    int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new file is in place, so a folder that cannot be opened or synced does not turn
    // the write into a failure.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

Result<void> keep_refused_file_aside(const std::filesystem::path& path)
{
    // Tries ".corrupt", ".corrupt.1", ".corrupt.2" and so on until a name is free; only EEXIST
    // leads to another round.
    for (unsigned number = 0;; ++number) {
        std::filesystem::path aside = path;
        aside += ".corrupt";
        if (number > 0)
            aside += "." + std::to_string(number);
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // A file system without the flag: only this process renames here, under the cycle lock.
        if (moved != 0 && errno == EINVAL) {
            // lstat, so that even a dangling link counts as a taken name. Setting EEXIST sends
            // this path to the next number just as the flag would have.
            struct stat taken;
            if (::lstat(aside.c_str(), &taken) == 0)
                errno = EEXIST;
            else
                moved = std::rename(path.c_str(), aside.c_str());
        }
        if (moved == 0 || errno == ENOENT)
            return {};
        if (errno != EEXIST)
            return fail(os_error_text(errno));
    }
}

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    FileRead read = read_regular_file(path, whole_file_cap);
    if (!read)
        return fail(std::move(read.why));
    return std::move(read.bytes);
}

bool is_interrupted_write(std::string_view name, std::span<const std::string_view> own_files)
{
    // This form needs no list of own files. More than seventeen characters must remain after the
    // prefix, so that a file name stands before the random part.
    if (name.starts_with(temporary_prefix)) {
        name.remove_prefix(temporary_prefix.size());
        return name.size() > random_digits + 1 && is_random_suffix(name.substr(name.size() - random_digits - 1));
    }
    return is_earlier_temporary_of(name, own_files);
}

void remove_interrupted_writes(const std::filesystem::path& folder, std::span<const std::string_view> own_files)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    // The check and the removal both go through the open folder, so they act on the folder that
    // was listed even if its path changes meanwhile.
    int folder_fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!is_interrupted_write(name, own_files))
            continue;
        struct stat info;
        // A link or a folder of that name is not a file we wrote.
        if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(folder_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

std::mutex& file_cycle_lock(const std::filesystem::path& path)
{
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ignored;
    std::filesystem::path key = std::filesystem::absolute(path, ignored).lexically_normal();
    // Guards only the lookup and is released on return, before the caller locks the file's own
    // mutex. Entries are never erased and each mutex sits behind a pointer, so the returned
    // reference stays valid as the map grows.
    std::lock_guard guard(registry_lock);
    auto& lock = locks[key.string()];
    if (!lock)
        lock = std::make_unique<std::mutex>();
    return *lock;
}

}  // namespace dravin
