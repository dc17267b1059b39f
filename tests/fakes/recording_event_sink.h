#pragma once
// Keeps every event the backend emits, with its payload parsed, for tests to read.

#include "platform/event_sink.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace dravin {

class RecordingEventSink final : public EventSink {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    void emit(std::string_view event, std::string payload_json) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
    }

    std::vector<Event> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The payloads of one event name, in order.
    std::vector<nlohmann::json> payloads(std::string_view name)
    {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> found;
        for (const auto& event : events_) {
            if (event.name == name)
                found.push_back(event.payload);
        }
        return found;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace dravin
