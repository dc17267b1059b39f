#pragma once
// The web view that shows the page, as the page bridge sees it.

#include <functional>
#include <string>

namespace dravin {

// One value the page posted to the bridge.
struct PageMessage {
    std::string json;     // the value as JSON text; empty when it has no JSON form
    std::string origin;   // "scheme://host[:port]" of the document that sent it
    bool main_frame = false;
};

// Sends the page's promise its answer; may be called from any thread, once.
using PageReplySender = std::function<void(std::string envelope_json)>;
using PageMessageHandler = std::function<void(PageMessage, PageReplySender)>;

class WebView {
public:
    virtual ~WebView() = default;
    // Runs on the main thread for every message the page posts.
    virtual void set_message_handler(PageMessageHandler handler) = 0;
    // Evaluates a script in the page. Never blocks, may be called from any thread; scripts
    // run in the order they were given. Dropped when no page is loaded.
    virtual void evaluate_script(std::string script) = 0;
};

}  // namespace dravin
