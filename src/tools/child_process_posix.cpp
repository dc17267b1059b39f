/*
 * Launches a tool with vfork and execve, puts its output pipes on asio and follows its end through
 * a descriptor that becomes readable. start() prepares everything before the vfork, because the
 * child runs in the parent's memory until exec; afterwards it registers the group, gets the exit
 * notice and wraps the read ends. Awaiting or asking about the end leaves the child uncollected,
 * so its pid stays reserved; reap_if_exited(), reap() or the destructor then takes the group out
 * of the registry. That registry is shared by all objects behind a mutex, so
 * kill_all_tool_process_groups() can reach their groups.
 */
#include "tools/child_process.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dravin {
namespace {

namespace asio = boost::asio;

// The child makes itself a group leader with setpgid(0, 0), so its pid is also its group id and
// one number serves for both.
struct GroupRegistry {
    std::mutex mutex;
    std::set<pid_t> groups;
};

GroupRegistry& registry()
{
    static GroupRegistry instance;
    return instance;
}

void register_group(pid_t group)
{
    std::lock_guard lock(registry().mutex);
    registry().groups.insert(group);
}

void unregister_group(pid_t group)
{
    std::lock_guard lock(registry().mutex);
    registry().groups.erase(group);
}

// Sole owner of one descriptor, -1 meaning none. Moving empties the source, so exactly one object
// closes it.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        // The source is emptied before reset() looks at fd_, so moving an object onto itself keeps
        // its descriptor instead of closing it.
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Result<Pipe> make_pipe()
{
    int ends[2];
    // Close-on-exec is set in the same call that makes the pipe. Set later, a child started
    // meanwhile by another thread could inherit the write end and hold back the end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(os_error_text(errno));
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// Everything the child needs, built before the fork: the child may not allocate.
struct ExecImage {
    std::vector<std::string> argument_texts;
    std::vector<std::string> environment_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

ExecImage exec_image(const ChildLaunch& launch)
{
    ExecImage image;
    image.argument_texts.push_back(launch.program);
    image.argument_texts.insert(image.argument_texts.end(), launch.args.begin(), launch.args.end());
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        auto named = [&text](const std::string& name) {
            // The "=" must follow the name directly: "PATH" matches "PATH=/bin" but not
            // "PATHS=/bin".
            return text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=';
        };
        for (const auto& [name, value] : launch.environment)
            replaced = replaced || named(name);
        for (const auto& name : launch.removed)
            replaced = replaced || named(name);
        if (!replaced)
            image.environment_texts.emplace_back(text);
    }
    // Added after the filter, so a name listed both here and in `removed` still reaches the child
    // with the new value.
    for (const auto& [name, value] : launch.environment)
        image.environment_texts.push_back(name + "=" + value);
    // Pointers are taken only once both text vectors are complete, since growing a vector moves
    // its strings. Returning the image keeps them valid, because a moved vector hands over its
    // storage.
    for (auto& text : image.argument_texts)
        image.argv.push_back(text.data());
    image.argv.push_back(nullptr);
    for (auto& text : image.environment_texts)
        image.envp.push_back(text.data());
    image.envp.push_back(nullptr);
    return image;
}

// Puts `from` on `to` for the child; dup2 onto itself would keep close-on-exec.
bool place_descriptor(int from, int to)
{
    if (from == to)
        return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

// What the child needs between vfork and exec, prepared by the parent.
struct ChildSetup {
    const ExecImage* image;
    const char* working_dir;  // null: stay where we are
    pid_t parent;
    int null_input;
    int output;
    int errors;
    volatile int* failure;  // errno of a failed step, seen by the parent
};

// Runs in the child between vfork and exec: system calls only, no allocation.
[[noreturn]] void become_tool(const ChildSetup& setup)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. One that died before it shows
    // as a changed parent id, and the child leaves by itself.
    if (::getppid() != setup.parent)
        ::_exit(127);
    // The copies on 0, 1 and 2 stay open across exec, while the originals, opened close-on-exec,
    // vanish there.
    if (!place_descriptor(setup.null_input, 0) || !place_descriptor(setup.output, 1) ||
        !place_descriptor(setup.errors, 2)) {
        *setup.failure = errno;
        ::_exit(127);
    }
    // This comes before execve, so a relative program path such as "bin/tool" is looked up from
    // the new working directory.
    if (setup.working_dir && ::chdir(setup.working_dir) != 0) {
        *setup.failure = errno;
        ::_exit(127);
    }
    // Tools expect the default signal state, whatever this process ignores or blocks.
    struct sigaction default_action {};
    // Exec resets caught signals by itself but passes on ignored ones and the blocked mask, so
    // both are dealt with by hand.
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.image->argv[0], setup.image->argv.data(), setup.image->envp.data());
    *setup.failure = errno;
    ::_exit(127);
}

// A descriptor that becomes readable when the child ends: a pidfd, or on kernels without
// one a pipe written by a thread that waits for the child.
Result<FileDescriptor> exit_notice_for(pid_t pid)
{
    // The child has not been collected yet, so the pid cannot have passed to another process.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        return FileDescriptor(pidfd);
    }
    auto pipe = make_pipe();
    if (!pipe)
        return pipe.error();
    // The write end now belongs to the thread, which closes it after reporting.
    int write_end = pipe->write.release();
    std::thread([pid, write_end] {
        siginfo_t info{};
        // WNOWAIT leaves the child collectable: its status is still there for ask_exit() and
        // reap(), and its pid stays taken.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        char byte = 1;
        [[maybe_unused]] auto written = ::write(write_end, &byte, 1);
        ::close(write_end);
    }).detach();
    return std::move(pipe->read);
}

// Opened once for every run: each child gets its own copy as standard input.
Result<int> null_device()
{
    // A failure to open is remembered just like the descriptor, so later runs get the same error
    // text. The errno is saved inside the initializer, before another call can change it.
    static const std::pair<int, int> opened = [] {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return std::pair{fd, fd < 0 ? errno : 0};
    }();
    if (opened.first < 0)
        return fail(os_error_text(opened.second));
    return opened.first;
}

// For a child that did not exit by itself si_status is the signal number: after SIGKILL (9) the
// code is 128 + 9 = 137.
int exit_code_of(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;
}

}  // namespace

Result<ChildProcess::Started> ChildProcess::start(asio::any_io_executor executor, const ChildLaunch& launch)
{
    // execve does not search PATH; a bare name would run a file of that name in the working
    // directory.
    if (launch.program.find('/') == std::string::npos)
        return fail(os_error_text(ENOENT));
    auto null_input = null_device();
    if (!null_input)
        return null_input.error();
    auto output = make_pipe();
    if (!output)
        return output.error();
    auto errors = make_pipe();
    if (!errors)
        return errors.error();

    ExecImage image = exec_image(launch);
    // A local copy, so that the pointer put into `setup` stays valid until the child has called
    // exec.
    std::string working_dir = launch.working_dir.string();
    volatile int failure = 0;
    const ChildSetup setup{
        .image = &image,
        .working_dir = working_dir.empty() ? nullptr : working_dir.c_str(),
        .parent = ::getpid(),
        .null_input = *null_input,
        .output = output->write.get(),
        .errors = errors->write.get(),
        .failure = &failure,
    };

    // vfork: the parent waits until the child has called exec, which also tells it
    // whether exec failed (`failure` lies in memory both share).
    pid_t pid = ::vfork();
    // The child must not return from here: it shares this stack frame with the suspended parent.
    // become_tool() ends in exec or _exit.
    if (pid == 0)
        become_tool(setup);
    if (pid < 0)
        return fail(os_error_text(errno));
    // While this process held a write end, the readers would never see the end of file, even after
    // the child is gone.
    output->write.reset();
    errors->write.reset();
    // The child has already left through _exit, so it is collected at once. It was not registered
    // yet, so there is nothing to take back.
    if (failure != 0) {
        int saved = failure;
        ::waitpid(pid, nullptr, 0);
        return fail(os_error_text(saved));
    }
    // From here on the child runs and counts as a running tool, so a later failure in this
    // function has to kill, collect and unregister it.
    register_group(pid);

    auto notice = exit_notice_for(pid);
    if (!notice) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        unregister_group(pid);
        return notice.error();
    }
    // Handed to the reactor only when the exit is awaited: most runs see their end as the
    // end of both pipes, and a watched descriptor would add an event to each of them.
    Started started{
        .process = std::unique_ptr<ChildProcess>(new ChildProcess(pid, notice->release(), PipeReader(executor))),
        .output = adopt_pipe(executor, output->read.release()),
        .errors = adopt_pipe(executor, errors->read.release()),
    };
    return started;
}

std::optional<PipeReader> adopt_pipe(asio::any_io_executor executor, int fd)
{
    PipeReader pipe(executor);
    boost::system::error_code error;
    pipe.assign(fd, error);
    // A failed assign leaves the descriptor with us, so it is closed here or it would leak.
    // start() goes on with an empty reader in that case.
    if (error) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    return pipe;
}

bool pipe_writers_gone(PipeReader& pipe)
{
    if (!pipe.is_open())
        return true;
    // The zero timeout makes this a question, not a wait. A hang-up is reported without being
    // asked for, and together with POLLIN while data is still buffered; POLLIN alone means that a
    // writer remains. A process the tool started and that inherited the write end counts as a
    // writer too.
    pollfd watched{.fd = pipe.native_handle(), .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

ChildProcess::ChildProcess(int pid, int exit_notice_fd, PipeReader exit_notice)
    : pid_(pid), exit_notice_fd_(exit_notice_fd), exit_notice_(std::move(exit_notice))
{
}

ChildProcess::~ChildProcess()
{
    // Only a notice that was never awaited is closed here; once handed over, exit_notice_ closes
    // it.
    if (exit_notice_fd_ >= 0)
        ::close(exit_notice_fd_);
    if (reaped_)
        return;
    ::kill(-pid_, SIGKILL);
    if (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
        // A child stuck in the kernel must not hold this thread.
        std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
    }
    // The entry goes even if the thread is still waiting: the group has had its SIGKILL, and an id
    // left behind could later name a foreign group.
    unregister_group(pid_);
}

asio::awaitable<bool> ChildProcess::wait_for_exit()
{
    // The flag makes a cancellation last: cancelling the stream ends only a wait already running,
    // not one that begins afterwards.
    if (exit_wait_cancelled_)
        co_return false;
    if (exit_notice_fd_ >= 0) {
        boost::system::error_code error;
        exit_notice_.assign(exit_notice_fd_, error);
        if (error)
            co_return false;
        // Cleared only after the stream has taken the descriptor. When assign fails, the number
        // stays here and the destructor closes it.
        exit_notice_fd_ = -1;
    }
    if (!exit_notice_.is_open())
        co_return false;
    boost::system::error_code error;
    // redirect_error turns a cancellation into an error code instead of an exception, and so into
    // the answer false.
    co_await exit_notice_.async_wait(PipeReader::wait_read, asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

void ChildProcess::cancel_exit_wait()
{
    exit_wait_cancelled_ = true;
    boost::system::error_code ignored;
    exit_notice_.cancel(ignored);
}

Result<bool> ChildProcess::ask_exit(bool collect)
{
    if (reaped_)
        return true;
    // Zeroed because waitid also succeeds under WNOHANG when the child is still running; si_pid is
    // then 0 and not our pid, which means "not ended".
    siginfo_t info{};
    int flags = WEXITED | WNOHANG | (collect ? 0 : WNOWAIT);
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) != 0) {
        if (errno != EINTR)
            return fail(os_error_text(errno));
    }
    if (info.si_pid != pid_)
        return false;
    // Set with or without collecting, so exit_code() is valid as soon as has_exited() has answered
    // true.
    exit_code_ = exit_code_of(info);
    if (collect) {
        reaped_ = true;
        unregister_group(pid_);
    }
    return true;
}

Result<bool> ChildProcess::has_exited() { return ask_exit(false); }

Result<bool> ChildProcess::reap_if_exited() { return ask_exit(true); }

void ChildProcess::kill_group()
{
    // Once reaped, the id may already belong to someone else.
    if (!reaped_)
        ::kill(-pid_, SIGKILL);
}

void ChildProcess::reap()
{
    if (reaped_)
        return;
    siginfo_t info{};
    // Without WNOHANG this blocks until the child ends, so it is meant for a child known to have
    // ended or been killed.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
    }
    // If waitid failed, `info` is still zero and the code from an earlier has_exited() is kept.
    // The child counts as reaped all the same, so its pid is not signalled again.
    if (info.si_pid == pid_)
        exit_code_ = exit_code_of(info);
    reaped_ = true;
    unregister_group(pid_);
}

void kill_all_tool_process_groups()
{
    // This only sends the signal; the entries stay until their owners collect the children. Taking
    // the mutex rules out a call from a signal handler.
    std::lock_guard lock(registry().mutex);
    for (pid_t group : registry().groups)
        ::kill(-group, SIGKILL);
}

}  // namespace dravin
