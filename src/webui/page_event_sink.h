#pragma once
// Events to the page: each becomes one call of window.__dravinDispatch(name, payload) in
// the page, evaluated in the order the events were emitted. Events that arrive before the
// page listens are dropped by the page.

#include "platform/event_sink.h"
#include "platform/web_view.h"

#include <string>
#include <string_view>

namespace dravin {

// The script that delivers one event; the payload is JSON text and goes in as a JS value.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json);

class PageEventSink final : public EventSink {
public:
    explicit PageEventSink(WebView& view) : view_(view) {}
    void emit(std::string_view event, std::string payload_json) override;

private:
    WebView& view_;
};

}  // namespace dravin
