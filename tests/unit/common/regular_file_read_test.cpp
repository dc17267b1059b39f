/*
 * Tests that read_regular_file gives the bytes of regular files and refuses other kinds of file
 * without waiting on them or draining them. A FileRead holds either bytes or a refusal with its
 * text in why, and converts to true when the read worked. The main table makes one kind of file
 * per row in a fresh scratch folder; the later tests cover /proc files, a pipe with data, missing
 * permission and the shared read_whole_file. The error numbers and the capability calls are those
 * of Linux.
 */
#include "common/regular_file_read.h"

#include "common/atomic_file.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are in the file before a test reads it.
void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A bound socket leaves its name in the folder; the descriptor is not needed afterwards.
void make_socket(const fs::path& path)
{
    // bind creates the name in the file system, so nothing may exist at the path yet. The path and
    // its terminating zero have to fit into sun_path, 108 bytes on Linux. ASSERT_EQ needs a
    // function that returns void, which is why the result is not passed back.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(RegularFileRead, WhatIsReadAndWhatIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::size_t cap;
        FileReadRefusal refusal;
        std::string want;  // the bytes when read, the refusal's text otherwise
    };
    const std::string ten = "0123456789";
    // The cap is inclusive: 10 bytes pass a cap of 10 and 11 do not. Links are followed and the
    // target's kind decides. A plain blocking open of the pipe would wait for a writer and hang
    // the test, and /dev/zero never ends. A folder is reported through the system's error, not as
    // NotAFile.
    const Case cases[] = {
        {"a regular file", [&](const fs::path& f) { write_bytes(f, ten); }, 64, FileReadRefusal::None, ten},
        {"an empty file", [](const fs::path& f) { write_bytes(f, ""); }, 64, FileReadRefusal::None, ""},
        {"a file of exactly the cap", [&](const fs::path& f) { write_bytes(f, ten); }, 10, FileReadRefusal::None, ten},
        {"a file one byte over the cap", [&](const fs::path& f) { write_bytes(f, ten + "!"); }, 10,
         FileReadRefusal::TooLarge, "larger than 10 bytes"},
        {"a link to a regular file",
         [&](const fs::path& f) {
             // The link text is relative and resolves against the folder of the link, so the
             // target has to be written beside it.
             write_bytes(f.parent_path() / "target", ten);
             fs::create_symlink("target", f);
         },
         64, FileReadRefusal::None, ten},
        {"a named pipe nobody writes to", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, 64,
         FileReadRefusal::NotAFile, "a named pipe, not a regular file"},
        {"a link to a named pipe",
         [](const fs::path& f) {
             ASSERT_EQ(::mkfifo((f.parent_path() / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", f);
         },
         64, FileReadRefusal::NotAFile, "a named pipe, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, 64,
         FileReadRefusal::NotAFile, "a character device, not a regular file"},
        {"a socket", [](const fs::path& f) { make_socket(f); }, 64, FileReadRefusal::NotAFile,
         "a socket, not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, 64, FileReadRefusal::Unreadable,
         "Is a directory (os error 21)"},
        {"nothing there", [](const fs::path&) {}, 64, FileReadRefusal::Unreadable,
         "No such file or directory (os error 2)"},
        {"a dangling link", [](const fs::path& f) { fs::create_symlink("gone", f); }, 64, FileReadRefusal::Unreadable,
         "No such file or directory (os error 2)"},
        {"a link to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); }, 64,
         FileReadRefusal::Unreadable, "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        fs::path file = scratch.path() / "state.json";
        // A failed ASSERT inside make leaves just that lambda; the row still goes on to the read
        // below.
        c.make(file);
        FileRead read = read_regular_file(file, c.cap);
        EXPECT_EQ(read.refusal, c.refusal);
        if (c.refusal == FileReadRefusal::None) {
            EXPECT_TRUE(read);
            EXPECT_EQ(read.bytes, c.want);
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(read.why, c.want);
        }
    }
}

TEST(RegularFileRead, TheCapHoldsWhereTheSizeSaysNothing)
{
    // Regular files of /proc say a size of 0 and hold more.
    FileRead whole = read_regular_file("/proc/self/status", 1 << 20);
    // A reader that trusted the reported size would return nothing here.
    ASSERT_TRUE(whole) << whole.why;
    EXPECT_NE(whole.bytes.find("Name:"), std::string::npos);
    // The reported size of 0 is under 16, so this refusal has to come from counting the bytes as
    // they are read.
    FileRead capped = read_regular_file("/proc/self/status", 16);
    EXPECT_EQ(capped.refusal, FileReadRefusal::TooLarge);
    EXPECT_EQ(capped.why, "larger than 16 bytes");
}

TEST(RegularFileRead, APipeWithAWriterIsNotReadEither)
{
    ScratchFolder scratch;
    fs::path file = scratch.path() / "state.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Opened for both ends so the open does not wait; bytes are waiting in it.
    int writer = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "{}", 2), 2);
    FileRead read = read_regular_file(file, 64);
    EXPECT_EQ(read.refusal, FileReadRefusal::NotAFile);
    EXPECT_EQ(read.why, "a named pipe, not a regular file");
    // Four bytes of room for two expected ones, so surplus data would show as well. The descriptor
    // is non-blocking: had the pipe been emptied, this read would fail at once instead of waiting.
    char left[4];
    EXPECT_EQ(::read(writer, left, sizeof left), 2) << "nothing was taken out of the pipe";
    ::close(writer);
}

// Whether `check` holds in a child without the capabilities that let root read any file;
// without them a mode 000 file is unreadable to its owner too.
bool holds_without_privileges(const std::function<bool()>& check)
{
    // Without root the check runs right here. Root forks, because dropped capabilities would
    // otherwise stay lost for the rest of the test run.
    if (::geteuid() != 0)
        return check();
    pid_t child = ::fork();
    if (child == 0) {
        // Version 3 of the interface passes 64-bit sets as two 32-bit halves, hence two data
        // structs; zeroed, they drop every capability. A pid of 0 means the caller.
        __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
        __user_cap_data_struct none[2]{};
        if (::syscall(SYS_capset, &header, none) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    // The child reports through its exit code: 0 when the check holds, 1 when it does not, 2 when
    // the capabilities could not be dropped. It leaves by _exit, so the test program's exit
    // handlers and the destructors of the copied objects do not run twice. Death by a signal
    // counts as not holding.
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RegularFileRead, UnreadableFileGivesTheSystemsText)
{
    ScratchFolder scratch;
    fs::path file = scratch.path() / "state.json";
    write_bytes(file, "{}");
    fs::permissions(file, fs::perms::none);
    // A failed EXPECT in the child would be lost to the parent, so the three conditions are joined
    // into one bool.
    EXPECT_TRUE(holds_without_privileges([&] {
        FileRead read = read_regular_file(file, 64);
        return read.refusal == FileReadRefusal::Unreadable && read.error_number == EACCES &&
               read.why == "Permission denied (os error 13)";
    }));
}

TEST(RegularFileRead, TheSharedWholeFileReadKeepsItsTexts)
{
    ScratchFolder scratch;
    fs::path file = scratch.path() / "cache.json";
    auto missing = read_whole_file(file);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "No such file or directory (os error 2)");
    // One path plays three parts in turn: missing, pipe, then link to a device. The pipe has to be
    // removed before the link is made, since create_symlink fails on a name already taken.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto pipe = read_whole_file(file);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error_text(), "a named pipe, not a regular file");
    fs::remove(file);
    fs::create_symlink("/dev/zero", file);
    auto device = read_whole_file(file);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error_text(), "a character device, not a regular file");
}

}  // namespace
}  // namespace dravin
