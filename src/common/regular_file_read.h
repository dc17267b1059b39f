#pragma once
// Reads of files that a user or another program may have replaced by something else: only a
// regular file is read, and never more than a cap. A named pipe in the file's place never
// makes the read wait, and a device such as /dev/zero is never read without end.

#include <cstddef>
#include <filesystem>
#include <string>

namespace dravin {

// window.json and settings.json hold a few hundred bytes. A mebibyte is far above anything
// this program writes there, even with long folder paths, and still a small allocation.
inline constexpr std::size_t small_state_file_cap = std::size_t{1} << 20;

enum class FileReadRefusal {
    None,
    Unreadable,  // the system refused to reach, open or read it; `why` is its text
    NotAFile,    // a named pipe, a device or a socket in the file's place
    TooLarge,    // more bytes than the cap
};

struct FileRead {
    std::string bytes;  // the whole file, when it was read
    FileReadRefusal refusal = FileReadRefusal::None;
    int error_number = 0;  // the system's error number of an Unreadable one
    std::string why;       // the refusal in words; "" when read

    explicit operator bool() const { return refusal == FileReadRefusal::None; }
};

// Reads `path` (a link is followed) when it is a regular file of at most `cap` bytes. A
// folder is Unreadable with the system's "Is a directory" text, as a plain read would say.
// Blocking file work, any thread; it never waits for a pipe's other end.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t cap);

}  // namespace dravin
