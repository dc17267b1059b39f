/*
 * Starts a new release in one of two ways, both ending in start_detached, which forks, execs and
 * reports whether the exec itself worked. start_installer executes the release straight from its
 * descriptor. The other way takes two calls: prepare_replacement writes the release and a shell
 * script into a private folder and returns their paths as a plan, and start_replacement hands that
 * plan to /bin/sh. The script makes the exchange after the process waited_process_ has ended, so
 * success from start_replacement means only that sh is running.
 */
#include "platform/linux/core/linux_update_launcher.h"

#include "common/atomic_file.h"
#include "platform/linux/core/signed_release.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace dravin {
namespace {

// A program_fd of zero or more wins, and program_path is then ignored. The descriptor is borrowed:
// the caller's stays open.
struct Launch {
    // Either a sealed release to run in place, or a program path.
    int program_fd = -1;
    bool program_is_script = false;  // starts with "#!"
    std::string program_path;
    std::vector<std::string> args;  // args[0] is the name the program sees
    std::filesystem::path working_dir;
};

// fork + exec with a close-on-exec pipe that carries the child's errno when exec fails, so a
// failed start is reported while a started program is never waited for.
Result<void> start_detached(const Launch& launch)
{
    // Built before the fork, because allocating in the child is not async-signal-safe. The
    // pointers lead into launch.args.
    std::vector<char*> argv;
    for (const auto& arg : launch.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* directory = launch.working_dir.empty() ? nullptr : launch.working_dir.c_str();

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        int error = errno;
        if (null_fd >= 0)
            ::close(null_fd);
        return fail(os_error_text(error));
    }
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(null_fd);
        ::close(report[0]);
        ::close(report[1]);
        return fail(os_error_text(error));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        sigset_t none;
        // A signal mask survives exec, so without this the new program would start with whatever
        // signals the calling thread had blocked.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        int error = 0;
        // A failed chdir skips the exec and its errno goes to the parent, so nothing runs in the
        // wrong folder.
        if (directory && ::chdir(directory) != 0)
            error = errno;
        if (error == 0 && launch.program_fd >= 0) {
            // A script run from the memory file reads itself through /dev/fd, so the
            // descriptor must survive the exec; a binary must not keep it open.
            if (launch.program_is_script)
                ::fcntl(launch.program_fd, F_SETFD, 0);
            ::execveat(launch.program_fd, "", argv.data(), environ, AT_EMPTY_PATH);
            error = errno;
        } else if (error == 0) {
            ::execve(launch.program_path.c_str(), argv.data(), environ);
            error = errno;
        }
        // Reached only when chdir or exec failed. _exit then leaves without running the parent's
        // atexit handlers or flushing its copied stdio buffers.
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(null_fd);
    ::close(report[1]);
    int child_error = 0;
    ssize_t got;
    do {
        // Blocks until the exec settles. A successful exec closes the child's write end through
        // O_CLOEXEC and the read gives 0; a failure delivers a whole int, such as 2 for ENOENT.
        // The parent's own write end had to be closed first, or end of file would never come.
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        ::waitpid(child, nullptr, 0);
        return fail(os_error_text(child_error));
    }
    return {};
}

SealedRelease& sealed(VerifiedRelease& release)
{
    // Throws std::bad_cast for any other kind of release, so this launcher must be given a
    // SealedRelease.
    return dynamic_cast<SealedRelease&>(release);
}

bool starts_as_script(const SealedRelease& release)
{
    char start[2] = {};
    return ::pread(release.fd(), start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!';
}

Result<void> write_release_copy(SealedRelease& release, const std::filesystem::path& target)
{
    // Clears a leftover copy, since O_EXCL below refuses any existing name.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return fail(os_error_text(errno));
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return fail(os_error_text(errno));
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    int error = 0;
    while (static_cast<std::uint64_t>(offset) < release.size() && error == 0) {
        ssize_t got = ::pread(release.fd(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file before size() bytes is an error too, so a short copy is not reported as
        // complete.
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            break;
        }
        // write may take fewer bytes than asked: of 1,048,576 read, a first write of 400,000
        // leaves 648,576 for the next pass.
        for (ssize_t written = 0; written < got && error == 0;) {
            ssize_t put = ::write(fd, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                error = put < 0 ? errno : EIO;
            else
                written += put;
        }
        offset += got;
    }
    // Delayed write errors show up here or in close; the first error is the one kept, and it
    // removes the copy.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(target.c_str());
        return fail(os_error_text(error));
    }
    return {};
}

}  // namespace

std::string replace_script_text()
{
    // The staged file lies in the executable's own folder, so mv is a rename within one file
    // system. mktemp gives access to the owner alone, hence the chmod before the rename. A failed
    // try removes only the staged file and keeps the download for the next one; the download goes
    // once the new program has been launched.
    return "#!/bin/sh\n"
           "# Puts a checked release of Dravin in place of the running one, then starts it.\n"
           "# Arguments: the running executable, the checked copy of the release, the running\n"
           "# program's process id.\n"
           "current=$1\n"
           "downloaded=$2\n"
           "program=$3\n"
           "# Two instances must never run: wait for the program to end, for at most 60 s.\n"
           "waited=0\n"
           "while kill -0 \"$program\" 2>/dev/null; do\n"
           "    [ \"$waited\" -lt 300 ] || exit 1\n"
           "    sleep 0.2\n"
           "    waited=$((waited + 1))\n"
           "done\n"
           "tries=0\n"
           "while [ \"$tries\" -lt 60 ]; do\n"
           "    # A new name of our own beside the executable, created exclusively, so no link\n"
           "    # standing there is followed, and the rename over the executable is atomic.\n"
           "    if staged=$(mktemp \"$current.dravin-new.XXXXXXXX\"); then\n"
           "        if cat -- \"$downloaded\" >\"$staged\" && chmod 755 -- \"$staged\" &&\n"
           "            mv -fT -- \"$staged\" \"$current\"; then\n"
           "            \"$current\" </dev/null >/dev/null 2>&1 &\n"
           "            rm -f -- \"$downloaded\"\n"
           "            exit 0\n"
           "        fi\n"
           "        rm -f -- \"$staged\"\n"
           "    fi\n"
           "    sleep 1\n"
           "    tries=$((tries + 1))\n"
           "done\n"
           "exit 1\n";
}

Result<std::filesystem::path> running_executable_path(const std::filesystem::path& exe_link)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink(exe_link, error);
    if (error)
        return fail(os_error_text(error.value()));
    static constexpr std::string_view deleted = " (deleted)";
    std::string text = path.string();
    if (!text.ends_with(deleted))
        return path;
    // A file may really carry that name: it is ours when it is the file running.
    struct stat running {}, named {};
    // stat through the link reaches the running file even after its name is gone, so an equal
    // device and inode prove the suffix belongs to the real name. Otherwise "/opt/dravin
    // (deleted)" becomes "/opt/dravin".
    if (::stat(exe_link.c_str(), &running) == 0 && ::stat(text.c_str(), &named) == 0 &&
        running.st_dev == named.st_dev && running.st_ino == named.st_ino)
        return path;
    text.resize(text.size() - deleted.size());
    return std::filesystem::path(text);
}

Result<void> LinuxUpdateLauncher::start_installer(VerifiedRelease& release, const std::filesystem::path& working_dir)
{
    return start_detached({
        .program_fd = sealed(release).fd(),
        .program_is_script = starts_as_script(sealed(release)),
        .args = {"DravinSetup", "--silent"},
        .working_dir = working_dir,
    });
}

Result<std::filesystem::path> LinuxUpdateLauncher::current_executable()
{
    return running_executable_path("/proc/self/exe");
}

Result<void> LinuxUpdateLauncher::check_replaceable(const std::filesystem::path& current_exe)
{
    // Asked of the folder itself by making a file there, as the script will: permissions,
    // a read-only mount and attributes all answer alike.
    std::string probe = (current_exe.parent_path() / ".dravin-update-check.XXXXXX").string();
    // mkostemp writes the name it made into probe, which is why unlink can use the same string.
    int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(os_error_text(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

Result<ReplacePlan> LinuxUpdateLauncher::prepare_replacement(VerifiedRelease& release,
                                                             const std::filesystem::path& private_dir)
{
    ReplacePlan plan{
        .script = private_dir / replace_script_name,
        .new_executable = private_dir / replacement_file_name,
    };
    // A failure at any step returns no plan. A copy already written stays behind, and the next
    // call for the same folder unlinks it.
    if (auto copied = write_release_copy(sealed(release), plan.new_executable); !copied)
        return copied.error();
    if (auto written = write_file_atomically(plan.script, replace_script_text()); !written)
        return written.error();
    std::error_code error;
    std::filesystem::permissions(plan.script, std::filesystem::perms::owner_all, error);
    if (error)
        return fail(os_error_text(error.value()));
    return plan;
}

Result<void> LinuxUpdateLauncher::start_replacement(const ReplacePlan& plan, const std::filesystem::path& current_exe)
{
    // The order must match the script: its own path becomes $0, the executable $1, the copy $2 and
    // the process id $3. That process has to end within the script's 60 s wait, or the script
    // exits without replacing anything.
    return start_detached({
        .program_path = "/bin/sh",
        .args = {"sh", plan.script.string(), current_exe.string(), plan.new_executable.string(),
                 std::to_string(waited_process_)},
    });
}

}  // namespace dravin
