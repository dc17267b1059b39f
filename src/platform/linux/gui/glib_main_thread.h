#pragma once
// The GTK main loop as the program's main thread: one FIFO queue, drained by a GLib source
// on the default main context. Work posted from the main thread itself is queued too, so
// events and replies keep the order they were posted in whatever thread posts them.

#include "runtime/main_thread.h"

#include <deque>
#include <functional>
#include <mutex>

namespace dravin {

class GlibMainThread final : public MainThread {
public:
    void post(std::function<void()> work) override;

private:
    static int drain(void* self);

    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

}  // namespace dravin
