#pragma once
// The keyring daemon of a test's private session, by the pid its launcher wrote
// (keyring_session_launcher_telling_pid), to stop, resume or kill that one daemon.
//
// The daemon is not our child, so its pid may be taken by another process as soon as it ends
// (pids wrap at 32768 on a busy machine running the whole suite): every signal goes through a
// pidfd opened while the daemon runs, which never reaches a later process of the same number.
// (Called through syscall(): Debian 12's glibc declares the wrappers without C linkage for C++.)

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace dravin::testing {

class KeyringDaemon {
public:
    explicit KeyringDaemon(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}
    ~KeyringDaemon()
    {
        if (pidfd_ < 0)
            return;
        signal(SIGCONT);
        signal(SIGTERM);
        ::close(pidfd_);
    }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // Waits for the launcher to write the pid, and holds the daemon by it.
    bool found()
    {
        for (int i = 0; i < 600 && pidfd_ < 0; ++i) {
            std::ifstream file(pid_file_);
            long pid = 0;
            if (file >> pid && pid > 1 && is_keyring_daemon(pid))
                pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
            if (pidfd_ < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pidfd_ >= 0;
    }
    void freeze() { signal(SIGSTOP); }
    void thaw() { signal(SIGCONT); }
    void kill() { signal(SIGKILL); }

private:
    void signal(int number)
    {
        if (pidfd_ >= 0)
            ::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0);
    }
    static bool is_keyring_daemon(long pid)
    {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        // The kernel keeps 15 characters of the name.
        return name == std::string("gnome-keyring-daemon").substr(0, 15);
    }

    std::filesystem::path pid_file_;
    int pidfd_ = -1;
};

}  // namespace dravin::testing
