#pragma once
// A scratch world for the Apple ID session tests: data and profile folders, an in-memory
// credential store, the runtime and the scripted App Store client.

#include "fakes/fixed_clock.h"
#include "fakes/scratch_world.h"
#include "fakes/stock_client_rules.h"
#include "shell/keychain_passphrase.h"
#include "session_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace dravin {

namespace fs = std::filesystem;

// The App Store client's answer to "auth info" from the keyring token in its folder.
inline nlohmann::json session_info_rule() { return testing::auth_info_rule(); }

class SessionWorld : public ::testing::Test, public testing::ToolWorld {
protected:
    SessionWorld() : ToolWorld(2, 1)
    {
        services.clock = &clock;
        services.legacy_passphrase = "";
        tools.script({{"ipatool", nlohmann::json::array({session_info_rule()})}});
    }

    fs::path client() const { return testing::client_folder(environment); }
    fs::path copy(const std::string& key) const { return testing::account_copy(environment, key); }
    static void write(const fs::path& path, std::string_view text) { testing::write_file(path, text); }
    static std::string read(const fs::path& path) { return testing::read_file(path); }
    // The client's keychain passphrase (made on first use, as the commands make it).
    std::string passphrase()
    {
        auto key = resolve_ipatool_key(services);
        EXPECT_TRUE(key) << key.error_text();
        return key ? *key : std::string();
    }
    // A session token of `email` as the client seals it with the passphrase.
    void session_of(const fs::path& folder, const std::string& email)
    {
        write(folder / "account",
              testing::seal_fake_token(nlohmann::json{{"email", email}, {"name", "Test User"}}.dump(), passphrase()));
    }
    std::string session_email(const fs::path& file) { return testing::token_email(file, passphrase()); }
    void cache_text(std::string_view text) { write(environment.data / "cache.json", text); }
    void script(std::vector<nlohmann::json> rules) { tools.script({{"ipatool", rules}}); }
    int auth_info_runs() const
    {
        int runs = 0;
        for (const auto& call : tools.invocations()) {
            auto args = call["args"].get<std::vector<std::string>>();
            runs += call["program"] == "ipatool" && std::find(args.begin(), args.end(), "info") != args.end();
        }
        return runs;
    }
    // A token the client cannot open with its passphrase: a damaged session or a changed key.
    void damaged_session_of(const fs::path& folder, const std::string& email)
    {
        write(folder / "account",
              testing::seal_fake_token(nlohmann::json{{"email", email}, {"name", "Test User"}}.dump(), "another key"));
    }

    FixedClock clock;
};

}  // namespace dravin
