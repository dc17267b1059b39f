#pragma once

#include <string>
#include <string_view>

namespace dravin {

// Delivers events to the page ("install-progress", …) in the order they were emitted.
// Never blocks and may be called from any thread; events without a listener are dropped.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace dravin
