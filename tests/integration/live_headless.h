#pragma once
// dravin-headless as a live child: requests are written while it runs and its lines are
// read as they come, so a test can act on an event (cancel during a step, kill the
// harness with a job running).

#include "fakes/process_stat.h"
#include "integration/headless_harness.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin::testing {

// The harness program on the harness's folders, as argv.
inline std::vector<std::string> headless_command_line(const HeadlessHarness& harness)
{
    return {headless_binary().string(), "--data-dir", harness.data_dir().string(), "--home",
            harness.home_dir().string(), "--tools-dir", harness.tools_dir().string()};
}

// Launcher words that run the harness without root's right to read and write any file, so a
// mode 000 file is unreadable to it as to any user; none when the tests do not run as root.
inline std::vector<std::string> without_read_bypass()
{
    if (::geteuid() != 0)
        return {};
    return {"/usr/bin/setpriv", "--inh-caps=-dac_read_search,-dac_override",
            "--bounding-set=-dac_read_search,-dac_override"};
}

struct LiveOptions {
    std::vector<std::string> args;  // after the folders
    // Words the harness is started through (a program that ends by running the words after it).
    std::vector<std::string> launcher;
    // The child's address space (RLIMIT_AS), so a test can show a run stays within it.
    std::optional<rlim_t> address_space_bytes;
    // Where the child's standard error goes; the test's own when none.
    std::optional<std::filesystem::path> errors_file;
};

class LiveHeadless {
public:
    explicit LiveHeadless(const HeadlessHarness& harness, const LiveOptions& options = {})
    {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            std::abort();
        std::vector<std::string> argv = options.launcher;
        auto command_line = headless_command_line(harness);
        argv.insert(argv.end(), command_line.begin(), command_line.end());
        argv.insert(argv.end(), options.args.begin(), options.args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // A group of its own, so that a test can kill it with everything it started.
            ::setpgid(0, 0);
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            if (options.errors_file) {
                int errors = ::open(options.errors_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ::dup2(errors, 2);
            }
            if (options.address_space_bytes) {
                rlimit limit{*options.address_space_bytes, *options.address_space_bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        to_child_ = input[1];
        reader_ = std::thread([this, fd = output[0]] { read_lines(fd); });
    }
    ~LiveHeadless()
    {
        if (pid_ > 0 && !waited_)
            kill();
        if (reader_.joinable())
            reader_.join();
    }

    void send(const std::string& line)
    {
        std::string text = line + "\n";
        (void)!::write(to_child_, text.data(), text.size());
    }

    // The first line (parsed) for which `match` holds, waiting up to `limit` for it.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        std::size_t checked = 0;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; checked < lines_.size(); ++checked) {
                auto value = nlohmann::json::parse(lines_[checked], nullptr, false);
                if (!value.is_discarded() && match(value))
                    return value;
            }
            if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout)
                if (checked == lines_.size())
                    return std::nullopt;
        }
    }
    std::optional<nlohmann::json> wait_answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return wait_for([id](const nlohmann::json& v) { return v.contains("id") && v["id"] == id; }, limit);
    }
    // The first "install-progress" of `job_id` whose `key` has `value`.
    std::optional<nlohmann::json> wait_progress(const std::string& job_id, const std::string& key,
                                                const std::string& value)
    {
        return wait_for([&](const nlohmann::json& v) {
            return v.value("event", "") == "install-progress" && v["payload"]["job_id"] == job_id &&
                   v["payload"][key] == value;
        });
    }

    // Ends the harness's standard input; nothing more can be sent.
    void close_input()
    {
        if (to_child_ >= 0)
            ::close(std::exchange(to_child_, -1));
    }

    // Ends standard input and waits for the harness to exit by itself; answers its exit code.
    int finish()
    {
        close_input();
        if (!waited_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            record_exit(status);
        }
        if (reader_.joinable())
            reader_.join();
        return exit_code_;
    }
    // The exit code once the harness has ended by itself within `limit`; none while it runs.
    std::optional<int> ended_within(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!waited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                record_exit(status);
            else if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exit_code_;
    }
    void kill()
    {
        if (!waited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            record_exit(status);
        }
        close_input();
        if (reader_.joinable())
            reader_.join();
    }

    // SIGKILL for the harness and every process it started (the tools run in groups of their
    // own), as a crash of the whole program would end them; answers once none of them runs.
    void kill_everything()
    {
        // Stopped first, so it starts nothing between the listing and the kill.
        ::kill(-pid_, SIGSTOP);
        std::vector<pid_t> descendants = descendants_of(pid_);
        ::kill(-pid_, SIGKILL);
        for (pid_t child : descendants)
            ::kill(child, SIGKILL);
        kill();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (pid_t child : descendants) {
            while (process_alive(child) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Every process below `root`, from the parent links in /proc.
    static std::vector<pid_t> descendants_of(pid_t root)
    {
        std::map<pid_t, std::vector<pid_t>> children;
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            pid_t pid = std::atoi(it->path().filename().c_str());
            if (pid <= 0)
                continue;
            std::string text = process_stat_line(pid);
            // "pid (name) state ppid …": the name may hold spaces and parentheses.
            auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            children[parent].push_back(pid);
        }
        std::vector<pid_t> found;
        std::vector<pid_t> pending{root};
        while (!pending.empty()) {
            pid_t next = pending.back();
            pending.pop_back();
            for (pid_t child : children[next]) {
                found.push_back(child);
                pending.push_back(child);
            }
        }
        return found;
    }

    void record_exit(int status)
    {
        waited_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void read_lines(int fd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(count));
            std::lock_guard lock(mutex_);
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    bool waited_ = false;
    int exit_code_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

}  // namespace dravin::testing
