/*
 * Wraps each event in one JavaScript call and passes it to the web view; the guard in the script
 * makes it do nothing while the page has not defined the dispatch function.
 */
#include "webui/page_event_sink.h"

#include "common/json_writer.h"

namespace dravin {

std::string event_dispatch_script(std::string_view event, std::string_view payload_json)
{
    std::string script = "window.__dravinDispatch&&window.__dravinDispatch(";
    append_json_string(script, event);
    script += ',';
    // The payload is inserted as it is, so it must be valid JSON; empty text becomes null to keep
    // the argument present.
    script += payload_json.empty() ? std::string_view("null") : payload_json;
    script += ");";
    return script;
}

void PageEventSink::emit(std::string_view event, std::string payload_json)
{
    view_.evaluate_script(event_dispatch_script(event, payload_json));
}

}  // namespace dravin
