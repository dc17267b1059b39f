#pragma once
// A scratch world for the Apple ID session tests: data and profile folders, an in-memory
// credential store, the runtime and the scripted App Store client.

#include "common/atomic_file.h"
#include "fakes/fake_data_protection.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_tools.h"
#include "fakes/fixed_clock.h"
#include "fakes/memory_credential_store.h"
#include "runtime/runtime.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <optional>
#include <string>

namespace dravin {

namespace fs = std::filesystem;

// The App Store client's answer to "auth info" from the account file in its folder.
inline nlohmann::json session_info_rule(const char* missing = "failed to get account: no session")
{
    return nlohmann::json{{"when", {"auth", "info"}}, {"steps", nlohmann::json::array({{{"session_info", missing}}})}};
}

class SessionWorld : public ::testing::Test {
protected:
    SessionWorld() : runtime_(2, 1), tools_(environment.tools)
    {
        fs::create_directories(environment.data);
        fs::create_directories(*environment.home);
        environment.path = "/nonexistent";
        services.clock = &clock;
        services.environment = &environment;
        services.runtime = &runtime_;
        services.credentials = &credentials;
        services.data_protection = &protection;
        services.legacy_passphrase = "";
        state = make_app_state(std::make_shared<JobChannel>(runtime_.executor(), job_channel_capacity));
        tools_.install_app_store_client();
        tools_.script({{"ipatool", nlohmann::json::array({session_info_rule()})}});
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
    void await_void(boost::asio::awaitable<void> task)
    {
        boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future).get();
    }

    fs::path client() const { return *environment.home / ".ipatool"; }
    fs::path copy(const std::string& key) const { return environment.data / "accounts" / key; }
    static void write(const fs::path& path, std::string_view text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path)
    {
        auto text = read_whole_file(path);
        return text ? *text : "<missing>";
    }
    void session_of(const fs::path& folder, const std::string& email)
    {
        write(folder / "account", nlohmann::json{{"email", email}}.dump());
    }
    void cache_text(std::string_view text) { write(environment.data / "cache.json", text); }
    void script(std::vector<nlohmann::json> rules) { tools_.script({{"ipatool", rules}}); }
    int auth_info_runs() const
    {
        int runs = 0;
        for (const auto& call : tools_.invocations())
            runs += call["program"] == "ipatool";
        return runs;
    }

    ScratchFolder scratch;
    FakeEnvironment environment{scratch.path()};
    MemoryCredentialStore credentials;
    FakeDataProtection protection;
    FixedClock clock;

private:
    // Before the state: the job channel in the state must go before the runtime it runs on.
    Runtime runtime_;

protected:
    Services services;
    AppState state;

private:
    testing::FakeToolFolder tools_;
};

}  // namespace dravin
