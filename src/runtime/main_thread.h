#pragma once
// The thread that owns the window (the GTK main loop, or the headless harness's loop).
// Work posted here runs in the order it was posted.

#include <functional>

namespace dravin {

class MainThread {
public:
    virtual ~MainThread() = default;
    // Never blocks; may be called from any thread.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace dravin
