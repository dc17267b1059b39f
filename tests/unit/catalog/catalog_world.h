#pragma once
// One scratch world for the catalogue tests: the loopback vendor service and a libcurl
// client that trusts it, a tools folder with the fake App Store client and device tools,
// an in-memory credential store, and the events the code emits.

#include "catalog/curl_http_client.h"
#include "fakes/fake_data_protection.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/loopback_vendor_service.h"
#include "fakes/memory_credential_store.h"
#include "platform/event_sink.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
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
    }
    std::vector<std::pair<std::string, nlohmann::json>> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class CatalogWorld {
public:
    CatalogWorld()
        : runtime_(4, 4), environment_(scratch_.path()), tools_(environment_.tools),
          http_(service_.ca_file().string()), service_url_(service_.base_url())
    {
        std::filesystem::create_directories(environment_.data);
        std::filesystem::create_directories(*environment_.home);
        environment_.path = "/nonexistent";
        services_.environment = &environment_;
        services_.runtime = &runtime_;
        services_.credentials = &credentials_;
        services_.data_protection = &data_protection_;
        services_.events = &events_;
        services_.http = &http_;
        services_.service_url = service_url_.c_str();
        state_ = make_app_state(std::make_shared<JobChannel>(runtime_.executor(), job_channel_capacity));
        tools_.install_app_store_client();
    }

    template <class T>
    T await(boost::asio::awaitable<T> task)
    {
        auto boxed = boost::asio::co_spawn(
                         runtime_.executor(),
                         [&task]() -> boost::asio::awaitable<std::optional<T>> { co_return co_await std::move(task); },
                         boost::asio::use_future)
                         .get();
        return std::move(*boxed);
    }

    Services& services() { return services_; }
    AppState& state() { return state_; }
    LoopbackVendorService& service() { return service_; }
    FakeToolFolder& tools() { return tools_; }
    RecordingEvents& events() { return events_; }
    FakeEnvironment& environment() { return environment_; }
    Runtime& runtime() { return runtime_; }

private:
    ScratchFolder scratch_;
    Runtime runtime_;
    FakeEnvironment environment_;
    FakeToolFolder tools_;
    MemoryCredentialStore credentials_;
    FakeDataProtection data_protection_;
    RecordingEvents events_;
    LoopbackVendorService service_;
    CurlHttpClient http_;
    std::string service_url_;
    Services services_;
    AppState state_;
};

}  // namespace dravin::testing
