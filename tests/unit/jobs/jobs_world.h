#pragma once
// One scratch world for the job steps: settings and data folder, a tools folder with the
// scripted App Store client, an in-memory credential store, recorded events and one job in
// the table with its cancel flag.

#include "fakes/fake_data_protection.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/fixed_clock.h"
#include "fakes/memory_credential_store.h"
#include "fakes/recording_event_sink.h"
#include "jobs/job_progress.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/services.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace dravin::testing {

class JobsWorld {
public:
    static constexpr const char* job_id = "job-1";

    JobsWorld() : runtime_(2, 2), environment_(scratch_.path()), tools_(environment_.tools)
    {
        std::filesystem::create_directories(environment_.data);
        std::filesystem::create_directories(*environment_.home);
        environment_.path = "/nonexistent";
        services_.clock = &clock_;
        services_.environment = &environment_;
        services_.credentials = &credentials_;
        services_.data_protection = &data_protection_;
        services_.events = &events_;
        services_.runtime = &runtime_;
        services_.tool_output = &sink_;
        state_ = make_app_state(std::make_shared<JobChannel>(runtime_.executor(), job_channel_capacity));
        InstallJob job;
        job.id = job_id;
        job.kind = "install";
        state_.jobs->with([&](auto& jobs) { jobs.emplace(job.id, job); });
        register_cancel_flag(state_, job_id);
        tools_.install_app_store_client();
        detailed_errors(false);
    }

    ~JobsWorld() { detailed_errors_switch.store(false); }

    // Changes the settings file (made with its defaults first).
    void change(const std::function<void(AppSettings&)>& edit)
    {
        auto settings = load_settings(services_);
        ASSERT_TRUE(settings.ok()) << settings.error_text();
        edit(*settings);
        auto saved = save_settings(services_, *settings);
        ASSERT_TRUE(saved.ok()) << saved.error_text();
    }
    // Writes one member straight into settings.json, past save_settings' own checks.
    void write_setting(const std::string& key, const nlohmann::json& value)
    {
        change([](AppSettings&) {});
        auto file = environment_.data / "settings.json";
        nlohmann::json settings = nlohmann::json::parse(std::ifstream(file));
        settings[key] = value;
        std::ofstream(file, std::ios::trunc) << settings.dump(2);
    }
    void detailed_errors(bool on)
    {
        change([on](AppSettings& settings) { settings.detailed_errors = on; });
        detailed_errors_switch.store(on);
    }
    std::filesystem::path downloads()
    {
        auto settings = load_settings(services_);
        return settings.ok() ? std::filesystem::path(settings->downloads_dir) : std::filesystem::path();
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

    // The argument lists of the App Store client's runs, in order.
    std::vector<std::vector<std::string>> ipatool_calls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : tools_.invocations()) {
            if (call["program"] == "ipatool")
                calls.push_back(call["args"].get<std::vector<std::string>>());
        }
        return calls;
    }

    std::vector<nlohmann::json> progress() { return events_.payloads("install-progress"); }
    std::vector<std::string> progress_messages()
    {
        std::vector<std::string> messages;
        for (const auto& payload : progress())
            messages.push_back(payload["message"].get<std::string>());
        return messages;
    }

    void cancel()
    {
        state_.cancel_flags->with([](auto& flags) { flags.at(job_id)->store(true); });
    }

    Services& services() { return services_; }
    AppState& state() { return state_; }
    FakeEnvironment& environment() { return environment_; }
    MemoryCredentialStore& credentials() { return credentials_; }
    FakeToolFolder& tools() { return tools_; }
    FixedClock& clock() { return clock_; }
    std::filesystem::path root() const { return scratch_.path(); }

private:
    ScratchFolder scratch_;
    Runtime runtime_;
    FakeEnvironment environment_;
    FixedClock clock_;
    MemoryCredentialStore credentials_;
    FakeDataProtection data_protection_;
    RecordingEventSink events_;
    JobOutputSink sink_;
    FakeToolFolder tools_;
    Services services_;
    AppState state_;
};

}  // namespace dravin::testing
