#pragma once
// The platform of the headless harness: a main thread of its own (a plain work queue)
// and events written out as lines.

#include "platform/clock.h"
#include "platform/event_sink.h"
#include "runtime/main_thread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace dravin {

// Writes whole lines; safe from any thread, one line never mixes with another.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write_line(const std::string& line);
    // Waits for a line being written, then flushes.
    void flush();

private:
    std::mutex lock_;
    std::ostream& out_;
};

class QueueMainThread final : public MainThread {
public:
    void post(std::function<void()> work) override;
    // Runs posted work on the calling thread until `quit` is posted.
    void run();
    void quit();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quitting_ = false;
};

// {"event":"install-progress","payload":…}
class LineEventSink final : public EventSink {
public:
    explicit LineEventSink(LineWriter& writer) : writer_(writer) {}
    void emit(std::string_view event, std::string payload_json) override;

private:
    LineWriter& writer_;
};

class SystemClock final : public Clock {
public:
    std::uint64_t now_unix_seconds() override;
};

}  // namespace dravin
