#pragma once
// A private dbus-daemon that can be frozen: once stopped it still accepts connections (the
// kernel queues them) but answers nothing, so every call on the bus waits for its time-out
// and a new connection never completes its handshake. resume() lets it answer again.

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace dravin::testing {

class FrozenBus {
public:
    explicit FrozenBus(const std::filesystem::path& folder)
    {
        int output[2];
        if (::pipe(output) != 0)
            return;
        std::string address_option = "--address=unix:path=" + (folder / "bus").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], 1);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                     address_option.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        char buffer[512];
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        ::close(output[0]);
        if (got > 0)
            address_ = std::string(buffer, static_cast<std::size_t>(got));
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
            address_.pop_back();
    }
    ~FrozenBus()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    FrozenBus(const FrozenBus&) = delete;
    FrozenBus& operator=(const FrozenBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }
    void freeze() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace dravin::testing
