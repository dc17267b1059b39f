#pragma once
// One child process of a tool run: no shell, standard input from the null device, standard
// output and error on pipes, its own process group, killed when this process ends.
// An object is used from one strand only; kill_all_tool_process_groups may be called from
// any thread.

#include "common/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravin {

struct ChildLaunch {
    std::string program;  // a path; a bare name is refused (it was not found on the search path)
    std::vector<std::string> args;
    std::filesystem::path working_dir;  // empty: this process's own
    // Variables set for the child on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Variables of this process's environment the child does not get.
    std::vector<std::string> removed;
};

using PipeReader = boost::asio::posix::stream_descriptor;

class ChildProcess {
public:
    struct Started;
    // The failure text is the system's ("… (os error N)").
    static Result<Started> start(boost::asio::any_io_executor executor, const ChildLaunch& launch);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the whole group and reaps the child when the run did not.
    ~ChildProcess();

    // Completes once the child has ended, without reaping it: until reap() its process id
    // cannot be reused, so killing its group stays safe. Cancelled by cancel_exit_wait().
    // Answers false, at once or when cancelled, where the end cannot be awaited: it is then
    // only seen by asking.
    boost::asio::awaitable<bool> wait_for_exit();
    void cancel_exit_wait();
    // Asks without waiting; a failure of the question is the system's text.
    Result<bool> has_exited();
    // The same, collecting the child when it has ended: for a run whose pipes are already
    // closed, so that its group will not be killed any more.
    Result<bool> reap_if_exited();
    // The exit code of an ended child; 128 + the signal number for one killed by a signal.
    int exit_code() const { return exit_code_; }
    // Kills every process of the group (the child and whatever it started and kept there);
    // nothing once the child is reaped.
    void kill_group();
    // Collects the ended child.
    void reap();

private:
    ChildProcess(int pid, int exit_notice_fd, PipeReader exit_notice);
    // Whether the child has ended, without waiting; with `collect` it is then reaped too.
    Result<bool> ask_exit(bool collect);

    int pid_;
    int exit_notice_fd_;      // readable once the child has ended; until it is awaited
    PipeReader exit_notice_;  // the same, once awaited
    bool exit_wait_cancelled_ = false;
    int exit_code_ = 0;
    bool reaped_ = false;
};

// A pipe that the runtime could not take on (it cannot be watched) is none: the child then
// has no readable output on it.
struct ChildProcess::Started {
    std::unique_ptr<ChildProcess> process;
    std::optional<PipeReader> output;
    std::optional<PipeReader> errors;
};

// Takes the read end of a pipe onto the executor; none, with the descriptor closed, when it
// cannot be watched.
std::optional<PipeReader> adopt_pipe(boost::asio::any_io_executor executor, int fd);

// Whether every writer of the pipe has closed it: its end of file can be read once what is
// still buffered has been. Asks without waiting.
bool pipe_writers_gone(PipeReader& pipe);

// Kills the process groups of every running tool; for quitting the program.
void kill_all_tool_process_groups();

}  // namespace dravin
