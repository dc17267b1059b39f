#pragma once
// The keyring daemon of a live harness's private session, stopped and resumed by its own pid
// (SIGSTOP: it answers nothing, as a hung daemon does; fakes/keyring_daemon.h), and the guard
// that ends every process a failed test leaves behind.

#include "fakes/keyring_daemon.h"
#include "integration/live_headless.h"

#include <gtest/gtest.h>

#include <exception>

namespace dravin::testing {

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
