#include "common/regular_file_read.h"

#include "common/result.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace dravin {
namespace {

FileRead unreadable(int error_number)
{
    return FileRead{.refusal = FileReadRefusal::Unreadable, .error_number = error_number, .why = os_error_text(error_number)};
}

FileRead too_large(std::size_t cap)
{
    return FileRead{.refusal = FileReadRefusal::TooLarge, .why = "larger than " + std::to_string(cap) + " bytes"};
}

// What stands in the file's place when it is no regular file; none for a regular file.
std::optional<FileRead> refusal_of_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return unreadable(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something";
    return FileRead{.refusal = FileReadRefusal::NotAFile, .why = std::string(kind) + ", not a regular file"};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, std::size_t cap)
{
    // Looked at first, so a device is never even opened (opening some has effects of its own).
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return unreadable(errno);
    if (auto refused = refusal_of_kind(info.st_mode))
        return *refused;
    // Something else may stand there by now: the open must not wait for a pipe's writer, and
    // what was opened is looked at again.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return unreadable(errno);
    if (::fstat(file.get(), &info) != 0)
        return unreadable(errno);
    if (auto refused = refusal_of_kind(info.st_mode))
        return *refused;
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > cap)
        return too_large(cap);
    FileRead read;
    read.bytes.reserve(static_cast<std::size_t>(info.st_size));
    // The size said is only a hint: the file may grow while it is read, so one byte past the
    // cap is asked for to tell a full file from a larger one.
    char buffer[65536];
    while (true) {
        std::size_t wanted = std::min(sizeof buffer, cap + 1 - read.bytes.size());
        ssize_t count = ::read(file.get(), buffer, wanted);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(errno);
        }
        if (count == 0)
            break;
        read.bytes.append(buffer, static_cast<std::size_t>(count));
        if (read.bytes.size() > cap)
            return too_large(cap);
    }
    return read;
}

}  // namespace dravin
