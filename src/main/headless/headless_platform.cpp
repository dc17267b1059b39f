#include "main/headless/headless_platform.h"

#include "common/json_writer.h"
#include "common/time_stamp.h"

namespace dravin {

void LineWriter::write_line(const std::string& line)
{
    std::lock_guard guard(lock_);
    out_ << line << '\n';
    out_.flush();
}

void LineWriter::flush()
{
    std::lock_guard guard(lock_);
    out_.flush();
}

void QueueMainThread::post(std::function<void()> work)
{
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void QueueMainThread::run()
{
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return quitting_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void QueueMainThread::quit()
{
    // Notified under the lock: once run() sees the flag it may return and the caller
    // destroy this object, so nothing here may touch it after the lock is released.
    std::lock_guard guard(lock_);
    quitting_ = true;
    wake_.notify_one();
}

void LineEventSink::emit(std::string_view event, std::string payload_json)
{
    JsonWriter writer;
    writer.begin_object().key("event").string(event).key("payload").raw(payload_json).end_object();
    writer_.write_line(writer.take());
}

std::uint64_t SystemClock::now_unix_seconds() { return unix_seconds_now(); }

}  // namespace dravin
