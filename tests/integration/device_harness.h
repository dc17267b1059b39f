#pragma once
// Helpers for driving the device commands through dravin-headless: request lines, answers
// picked out by id, and a run inside a throwaway keyring (saving settings needs the random
// keychain key in the Secret Service).

#include "fakes/keyring_session.h"
#include "integration/headless_harness.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace dravin::testing {

inline std::string request(int id, const std::string& command, const nlohmann::json& args = nlohmann::json::object())
{
    return nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump();
}

// The answers of a run by request id; events and other lines are left out.
inline std::map<int, nlohmann::json> answers(const HeadlessRun& run)
{
    std::map<int, nlohmann::json> by_id;
    for (const auto& line : run.lines) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object() && value.contains("id") && value["id"].is_number_integer())
            by_id[value["id"].get<int>()] = value;
    }
    return by_id;
}

// The same run as HeadlessHarness::run, inside a private D-Bus session with gnome-keyring.
inline HeadlessRun run_with_keyring(const HeadlessHarness& harness, const std::vector<std::string>& requests)
{
    auto input = harness.root() / "requests.txt";
    auto output = harness.root() / "answers.txt";
    {
        std::ofstream file(input, std::ios::binary);
        for (const auto& line : requests)
            file << line << '\n';
    }
    std::string command = shell_quote(headless_binary().string()) + " --data-dir " +
                          shell_quote(harness.data_dir().string()) + " --home " +
                          shell_quote(harness.home_dir().string()) + " --tools-dir " +
                          shell_quote(harness.tools_dir().string()) + " < " + shell_quote(input.string()) + " > " +
                          shell_quote(output.string());
    HeadlessRun result;
    result.exit_code = run_in_keyring_session(harness.root() / "keyring", command);
    std::ifstream lines(output, std::ios::binary);
    std::string line;
    while (std::getline(lines, line))
        result.lines.push_back(line);
    return result;
}

}  // namespace dravin::testing
