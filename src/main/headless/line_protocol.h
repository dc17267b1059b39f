#pragma once
// The headless harness's protocol: one JSON request per line,
// {"id":1,"cmd":"get_settings","args":{}}, answered by one line
// {"id":1,"ok":true,"value":…} or {"id":1,"ok":false,"error":"…"}.

#include "shell/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace dravin {

class LineWriter;
class MainThread;

class LineProtocol {
public:
    LineProtocol(Dispatcher& dispatcher, LineWriter& writer) : dispatcher_(dispatcher), writer_(writer) {}

    // Handles one request line on the calling thread (the harness's main thread).
    // A malformed line is answered with ok:false; nothing here throws.
    void handle_line(std::string_view line);

    // Blocks until every request handled so far has been answered.
    void wait_until_answered();
    int outstanding() const { return outstanding_.load(); }

private:
    void answer(const std::string& id_json, const CommandReply& reply);

    Dispatcher& dispatcher_;
    LineWriter& writer_;
    std::atomic<int> outstanding_{0};
    std::mutex lock_;
    std::condition_variable answered_;
};

std::string answer_line(const std::string& id_json, const CommandReply& reply);

}  // namespace dravin
