#pragma once
// Drives the Apple ID commands through dravin-headless with the scripted App Store client:
// several headless runs (restarts) inside one throwaway keyring session, each with the
// client's script it should meet, and the checks that no secret leaked out of the client's
// folder and the session copies.

#include "fakes/fake_tools.h"
#include "fakes/keyring_session.h"
#include "fakes/stock_client_rules.h"
#include "integration/device_harness.h"
#include "integration/headless_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dravin::testing {

// One start of the backend: the requests it is given, and the client's script from then on
// (none keeps the one before).
struct HeadlessBatch {
    std::vector<std::string> requests;
    std::optional<nlohmann::json> script;
};

// The client's scripted answers, spoken as the stock client speaks.
inline nlohmann::json session_info_rule() { return auth_info_rule(); }

inline nlohmann::json login_success_rule(nlohmann::json when, const std::string& session_email = "{arg:-e}")
{
    return sign_in_rule(std::move(when), session_email);
}

inline nlohmann::json client_script(std::vector<nlohmann::json> rules)
{
    rules.push_back(revoke_rule());
    rules.push_back(session_info_rule());
    return {{"ipatool", rules}};
}

class AccountHarness {
public:
    AccountHarness() : tools_(harness_.tools_dir()) { tools_.install_app_store_client(); }

    const HeadlessHarness& harness() const { return harness_; }
    FakeToolFolder& tools() { return tools_; }
    std::filesystem::path client_dir() const { return harness_.home_dir() / ".ipatool"; }
    std::filesystem::path copy_dir(const std::string& key) const { return harness_.data_dir() / "accounts" / key; }

    // Options added to every start, e.g. the vendor service's address and certificate.
    void set_options(std::string options) { options_ = std::move(options); }
    // Starts the program as the desktop user's own: the profile folder is $HOME, not --home.
    void run_as_home_user() { as_home_user_ = true; }
    // Variables of the program's own environment at every start ("NAME=value", shell-quoted).
    void set_variables(std::vector<std::string> assignments)
    {
        variables_.clear();
        for (const auto& assignment : assignments)
            variables_ += shell_quote(assignment) + " ";
    }

    void write_settings(bool detailed_errors, const std::string& keychain_mode = "random")
    {
        nlohmann::json settings = {
            {"downloads_dir", (harness_.data_dir() / "downloads").string()},
            {"exports_dir", ""},
            {"theme", "dark"},
            {"auto_update", false},
            {"detailed_errors", detailed_errors},
            {"ipatool_keychain_mode", keychain_mode},
            {"ipatool_keychain_passphrase", nullptr},
        };
        write(harness_.data_dir() / "settings.json", settings.dump(2));
    }

    static void write(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return "<missing>";
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

    // Runs the batches one after another in one keyring session; answers by batch, then id.
    std::vector<std::map<int, nlohmann::json>> run(const std::vector<HeadlessBatch>& batches)
    {
        namespace fs = std::filesystem;
        std::string script;
        std::size_t first = runs_;
        for (const auto& batch : batches) {
            std::size_t n = runs_++;
            fs::path input = harness_.root() / ("requests-" + std::to_string(n) + ".txt");
            std::ofstream file(input, std::ios::binary);
            for (const auto& line : batch.requests)
                file << line << '\n';
            file.close();
            if (batch.script) {
                fs::path rules = harness_.root() / ("script-" + std::to_string(n) + ".json");
                std::ofstream(rules) << batch.script->dump(2);
                script += "cp " + shell_quote(rules.string()) + " " +
                          shell_quote((harness_.tools_dir() / "fake_tools.json").string()) + " && ";
            }
            const std::string home = shell_quote(harness_.home_dir().string());
            const std::string variables = variables_ + (as_home_user_ ? "HOME=" + home + " " : std::string());
            script += (variables.empty() ? std::string() : "env " + variables) +
                      shell_quote(headless_binary().string()) + " --data-dir " +
                      shell_quote(harness_.data_dir().string()) + (as_home_user_ ? "" : " --home " + home) +
                      " --tools-dir " + shell_quote(harness_.tools_dir().string()) + " " + options_ + " < " +
                      shell_quote(input.string()) + " > " + shell_quote(answers_file(n).string()) + " && ";
        }
        script += "true";
        int status = run_in_keyring_session(harness_.root() / "keyring", script);
        EXPECT_EQ(status, 0) << "the keyring session or a headless run failed";
        std::vector<std::map<int, nlohmann::json>> result;
        for (std::size_t n = first; n < runs_; ++n) {
            HeadlessRun lines;
            std::ifstream file(answers_file(n), std::ios::binary);
            for (std::string line; std::getline(file, line);) {
                lines.lines.push_back(line);
                printed_.push_back(line);
            }
            result.push_back(answers(lines));
        }
        return result;
    }

    // What start `n` (counted over every run() of this harness) printed, line by line, as sent.
    std::vector<std::string> printed_lines(std::size_t n) const
    {
        std::vector<std::string> lines;
        std::ifstream file(answers_file(n), std::ios::binary);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The keychain passphrase the client was given last.
    std::string passphrase() const
    {
        std::string last;
        for (const auto& call : tools_.invocations()) {
            auto args = call["args"].get<std::vector<std::string>>();
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "--keychain-passphrase")
                    last = args[i + 1];
            }
        }
        return last;
    }
    // The e-mail of the session token in `file`, opened with the client's passphrase.
    std::string session_email(const std::filesystem::path& file) const { return token_email(file, passphrase()); }

    // Whether every run of the client found no session bus that answered, so it kept its
    // account in the token file.
    bool client_never_reached_a_bus() const
    {
        bool any = false;
        for (const auto& call : tools_.invocations()) {
            if (call["program"] != "ipatool")
                continue;
            any = true;
            if (call.value("session_bus", true) || call.value("keyring", "") != "file")
                return false;
        }
        return any;
    }

    // The arguments of every run of the App Store client with these texts among them.
    std::vector<std::vector<std::string>> client_calls(const std::vector<std::string>& with) const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : tools_.invocations()) {
            if (call["program"] != "ipatool")
                continue;
            auto args = call["args"].get<std::vector<std::string>>();
            bool all = true;
            for (const auto& text : with)
                all = all && std::find(args.begin(), args.end(), text) != args.end();
            if (all)
                calls.push_back(std::move(args));
        }
        return calls;
    }

    // The password, every keychain passphrase the client was given and the cookie contents
    // appear in no answer or event and in no file outside the client's folder and the copies;
    // the copies are 0600 in 0700 folders.
    void expect_no_leaks(const std::vector<std::string>& passwords) const
    {
        namespace fs = std::filesystem;
        std::vector<std::string> secrets = passwords;
        secrets.push_back("cookie-secret");
        for (const auto& call : tools_.invocations()) {
            auto args = call["args"].get<std::vector<std::string>>();
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "--keychain-passphrase")
                    secrets.push_back(args[i + 1]);
            }
        }
        for (const auto& line : printed_) {
            for (const auto& secret : secrets)
                EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in: " << line;
        }
        for (const fs::path& root : {harness_.data_dir(), harness_.home_dir()}) {
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
                if (it->path() == client_dir() || it->path() == harness_.data_dir() / "accounts") {
                    it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_regular_file())
                    continue;
                std::string text = read(it->path());
                for (const auto& secret : secrets)
                    EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in " << it->path();
            }
        }
        fs::path accounts = harness_.data_dir() / "accounts";
        if (!fs::exists(accounts))
            return;
        EXPECT_EQ(mode(accounts), 0700u);
        for (auto it = fs::recursive_directory_iterator(accounts); it != fs::recursive_directory_iterator(); ++it)
            EXPECT_EQ(mode(it->path()), it->is_directory() ? 0700u : 0600u) << it->path();
    }

private:
    static unsigned mode(const std::filesystem::path& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    std::filesystem::path answers_file(std::size_t n) const
    {
        return harness_.root() / ("answers-" + std::to_string(n) + ".txt");
    }

    HeadlessHarness harness_;
    FakeToolFolder tools_;
    std::size_t runs_ = 0;
    std::vector<std::string> printed_;
    std::string options_;
    std::string variables_;
    bool as_home_user_ = false;
};

}  // namespace dravin::testing
