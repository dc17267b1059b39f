#pragma once
// The keyring daemon of a live harness's private session, stopped and resumed by its own pid
// (SIGSTOP: it answers nothing, as a hung daemon does), and the guard that ends every process
// a failed test leaves behind.

#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

namespace dravin::testing {

// The keyring daemon of the harness's session, by the pid its launcher wrote; thawed and
// ended when the test is done, whatever it asserted.
class KeyringDaemon {
public:
    explicit KeyringDaemon(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}
    ~KeyringDaemon()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
    }
    // Waits for the launcher to write the pid.
    bool found()
    {
        for (int i = 0; i < 600 && pid_ <= 0; ++i) {
            std::ifstream file(pid_file_);
            long pid = 0;
            if (file >> pid && pid > 1)
                pid_ = static_cast<pid_t>(pid);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pid_ > 0;
    }
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }
    void kill() { ::kill(pid_, SIGKILL); }

private:
    std::filesystem::path pid_file_;
    pid_t pid_ = -1;
};

// A failed test may leave the harness stuck, and the session's bus daemon would then hold its
// output open: every process the harness started ends with it.
class EndedOnFailure {
public:
    explicit EndedOnFailure(LiveHeadless& program) : program_(program) {}
    ~EndedOnFailure()
    {
        if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0)
            program_.kill_everything();
    }

private:
    LiveHeadless& program_;
};

}  // namespace dravin::testing
