/*
 * Opens the lock file in the data folder, checks what was opened and tries once to lock it without
 * waiting. The outcome is a state with a message, and only the Held state keeps the descriptor
 * open. The object then owns that descriptor through moves until its destruction.
 */
#include "platform/linux/core/data_folder_lock.h"

#include "common/result.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dravin {
namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Why the lock file cannot be opened, in words a user can act on.
std::string open_fault(int error_number)
{
    // ELOOP is how O_NOFOLLOW reports a link in the last path component.
    switch (error_number) {
    case ELOOP: return "is a symbolic link";
    case EISDIR: return "is a folder";
    case EACCES:
    case EPERM: return "cannot be read and written by this user";
    default: return "cannot be opened";
    }
}

}  // namespace

DataFolderLock DataFolderLock::take(const std::filesystem::path& folder, LockCall lock)
{
    // A null `lock` selects the system call; the loop below relies on a replacement setting errno
    // as flock does.
    if (!lock)
        lock = &::flock;
    DataFolderLock taken;
    std::filesystem::path file = folder / data_folder_lock_name;
    // Not following a link, and not waiting on a FIFO someone put in its place.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        // Saved first, because building the message makes calls that may change errno.
        int error_number = errno;
        taken.state_ = State::Refused;
        taken.message_ = "cannot lock the data folder " + quoted(folder) + ": the lock file " + quoted(file) + " " +
                         open_fault(error_number) + " (" + os_error_text(error_number) + ")";
        return taken;
    }
    // The open flags stop links but let other kinds through, such as a FIFO, so the type is
    // checked on the descriptor itself and not on the path, which could change meanwhile.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        taken.state_ = State::Refused;
        taken.message_ = "cannot lock the data folder " + quoted(folder) + ": the lock file " + quoted(file) +
                         " is not a regular file";
        return taken;
    }
    int result = 0;
    // A signal may interrupt the call before it decides, so only EINTR repeats it.
    do {
        result = lock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        taken.state_ = State::Held;
        taken.fd_ = fd;
        return taken;
    }
    // close may overwrite errno, and the choice below depends on the value flock left.
    int error_number = errno;
    ::close(fd);
    if (error_number == EWOULDBLOCK) {
        taken.state_ = State::InUse;
        taken.message_ = "the data folder " + quoted(folder) + " is in use by another running Dravin";
        return taken;
    }
    // ENOLCK, EOPNOTSUPP, ENOSYS: some network and FUSE file systems keep no locks.
    taken.state_ = State::Unlocked;
    taken.message_ = "the file system of the data folder " + quoted(folder) + " refuses locks (" +
                     os_error_text(error_number) + "); running without the lock, so start only one Dravin on it";
    return taken;
}

DataFolderLock::~DataFolderLock()
{
    // Closing the descriptor is what releases the lock, so a Held object has to live as long as
    // the folder is used.
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with -1, so only one of the two objects closes the descriptor.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : state_(other.state_), message_(std::move(other.message_)), fd_(std::exchange(other.fd_, -1))
{
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it is about to keep. Otherwise
    // the lock held so far is given up before the other one is taken over.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        state_ = other.state_;
        message_ = std::move(other.message_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace dravin
