#pragma once
// One scratch world for the catalogue tests: the loopback vendor service and a libcurl
// client that trusts it, a tools folder with the fake App Store client and device tools,
// an in-memory credential store, and the events the code emits.

#include "catalog/curl_http_client.h"
#include "fakes/loopback_vendor_service.h"
#include "fakes/scratch_world.h"
#include "platform/event_sink.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dravin::testing {

class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
        texts_.push_back(std::move(payload_json));
    }
    std::vector<std::pair<std::string, nlohmann::json>> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The payloads as emitted, members in their written order.
    std::vector<std::string> payload_texts()
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::vector<std::string> texts_;
};

class CatalogWorld : public ToolWorld {
public:
    CatalogWorld() : ToolWorld(4, 4), http_(service_.ca_file().string()), service_url_(service_.base_url())
    {
        services.events = &events_;
        services.http = &http_;
        services.service_url = service_url_.c_str();
    }

    LoopbackVendorService& service() { return service_; }
    RecordingEvents& events() { return events_; }

private:
    RecordingEvents events_;
    LoopbackVendorService service_;
    CurlHttpClient http_;
    std::string service_url_;
};

}  // namespace dravin::testing
