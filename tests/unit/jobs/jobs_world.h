#pragma once
// One scratch world for the job steps: settings and data folder, a tools folder with the
// scripted App Store client, an in-memory credential store, recorded events and one job in
// the table with its cancel flag.

#include "fakes/fixed_clock.h"
#include "fakes/recording_event_sink.h"
#include "fakes/scratch_world.h"
#include "jobs/job_progress.h"
#include "shell/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace dravin::testing {

class JobsWorld : public ToolWorld {
public:
    static constexpr const char* job_id = "job-1";

    JobsWorld() : ToolWorld(2, 2)
    {
        services.clock = &clock_;
        services.events = &events_;
        services.tool_output = &sink_;
        InstallJob job;
        job.id = job_id;
        job.kind = "install";
        state.jobs->with([&](auto& jobs) { jobs.emplace(job.id, job); });
        register_cancel_flag(state, job_id);
        detailed_errors(false);
    }

    ~JobsWorld() { detailed_errors_switch.store(false); }

    // Changes the settings file (made with its defaults first).
    void change(const std::function<void(AppSettings&)>& edit)
    {
        auto settings = load_settings(services);
        ASSERT_TRUE(settings.ok()) << settings.error_text();
        edit(*settings);
        auto saved = save_settings(services, *settings);
        ASSERT_TRUE(saved.ok()) << saved.error_text();
    }
    // Writes one member straight into settings.json, past save_settings' own checks.
    void write_setting(const std::string& key, const nlohmann::json& value)
    {
        auto file = environment.data / "settings.json";
        if (!std::filesystem::exists(file))
            change([](AppSettings&) {});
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
        auto settings = load_settings(services);
        return settings.ok() ? std::filesystem::path(settings->downloads_dir) : std::filesystem::path();
    }

    // The argument lists of the App Store client's runs, in order.
    std::vector<std::vector<std::string>> ipatool_calls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : tools.invocations()) {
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
        state.cancel_flags->with([](auto& flags) { flags.at(job_id)->store(true); });
    }

    FixedClock& clock() { return clock_; }

private:
    FixedClock clock_;
    RecordingEventSink events_;
    JobOutputSink sink_;
};

}  // namespace dravin::testing
