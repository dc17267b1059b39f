#pragma once
// Script rules for the fake App Store client that speak as the stock client does (see
// fake_tool.cpp and fake_stock_client.h), shared by the unit and integration suites, and a
// look inside its keyring token for the tests' checks.

#include "fakes/fake_keyring_token.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dravin::testing {

// "auth info": the account in the client's keyring, or the keyring's own failure.
inline nlohmann::json auth_info_rule()
{
    return {{"when", {"auth", "info"}}, {"steps", nlohmann::json::array({{{"auth_info", true}}})}};
}

// "auth info" answering one account whatever the keyring holds.
inline nlohmann::json auth_info_answer_rule(const std::string& email)
{
    return {{"when", {"auth", "info"}},
            {"steps", nlohmann::json::array({{{"report", {{"email", email}, {"name", "Test User"}, {"success", true}}}}})}};
}

// A sign-in that stores a session of `session_email` ("{arg:-e}": the e-mail it was given).
inline nlohmann::json sign_in_rule(nlohmann::json when, const std::string& session_email = "{arg:-e}")
{
    return {{"when", std::move(when)},
            {"steps", nlohmann::json::array({{{"sign_in", {{"email", session_email}, {"name", "Test User"}}}}})}};
}

// One error event of the client (text mode: on standard error) and exit code 1.
inline nlohmann::json failing_rule(nlohmann::json when, const std::string& error, int times = 0)
{
    nlohmann::json rule = {{"when", std::move(when)}, {"steps", nlohmann::json::array({{{"fail", error}}})}};
    if (times > 0)
        rule["times"] = times;
    return rule;
}

// A sign-in that Apple answers with a request for the second factor: a message, exit code 0.
inline nlohmann::json two_factor_rule(nlohmann::json when)
{
    return {{"when", std::move(when)},
            {"steps", nlohmann::json::array({{{"report",
                                               {{"message", "2FA code is required; run the command again and supply a "
                                                            "code using the `--auth-code` flag"}}}}})}};
}

inline nlohmann::json revoke_rule()
{
    return {{"when", {"auth", "revoke"}}, {"steps", nlohmann::json::array({{{"revoke", true}}})}};
}

// A purchase by bundle id that succeeds for the signed-in account.
inline nlohmann::json purchase_rule()
{
    return {{"when", {"purchase", "-b"}},
            {"steps", nlohmann::json::array(
                          {{{"needs_account", true}}, {{"report", {{"alreadyOwned", false}, {"success", true}}}}})}};
}

// A store call whose own sign-in with the stored password fails as Apple answers it:
// "password token is expired", or "auth code is required" when Apple asks for a code.
inline nlohmann::json relogin_failing_rule(nlohmann::json when, const std::string& error)
{
    return {{"when", std::move(when)},
            {"steps", nlohmann::json::array({{{"needs_account", true}}, {{"fail", error}}})}};
}

// "list-versions" after the client signed in again by itself, rewriting `account` by truncate
// and write with a pause halfway, then answering these ids.
inline nlohmann::json relogin_version_list_rule(nlohmann::json when, const std::vector<std::string>& ids, int pause_ms,
                                                const std::string& bundle_id = "com.example.app")
{
    return {{"when", std::move(when)},
            {"steps", nlohmann::json::array({{{"needs_account", true}},
                                             {{"relogin", {{"pause_ms", pause_ms}}}},
                                             {{"report", {{"externalVersionIdentifiers", ids},
                                                          {"bundleID", bundle_id},
                                                          {"success", true}}}}})}};
}

// "--version" answered otherwise than by the release: these steps (nothing, garbage, a hang).
inline nlohmann::json version_answer_rule(nlohmann::json steps)
{
    return {{"when", {"--version"}}, {"steps", std::move(steps)}};
}

// A download that writes the IPA as the stock client names it; `pause_ms` halfway through
// its ".tmp".
inline nlohmann::json download_rule(const std::string& bundle_id, const std::string& app_store_id,
                                    const std::string& version = "1.0", int pause_ms = 0)
{
    nlohmann::json spec = {{"version", version},
                           {"id", app_store_id},
                           {"pause_ms", pause_ms},
                           {"info", {{"CFBundleIdentifier", bundle_id}, {"CFBundleShortVersionString", version}}}};
    return {{"when", {"download"}},
            {"steps", nlohmann::json::array({{{"needs_account", true}}, {{"download_ipa", spec}}})}};
}

// One version the store holds of an app, by its external version id.
struct StoreVersion {
    std::string external_version_id;
    std::string version;
};

// A download of an app the store holds in several versions: the first is the latest, which
// the client gets without "--external-version-id"; with it, the version of that id, and an
// id the store does not hold fails as Apple answers it.
inline nlohmann::json versions_download_rule(const std::string& bundle_id, const std::string& app_store_id,
                                             const std::vector<StoreVersion>& versions)
{
    auto info = [&](const std::string& version) {
        return nlohmann::json{{"CFBundleIdentifier", bundle_id}, {"CFBundleShortVersionString", version}};
    };
    nlohmann::json spec = {{"version", versions.at(0).version},
                           {"external_version_id", versions.at(0).external_version_id},
                           {"id", app_store_id},
                           {"info", info(versions.at(0).version)},
                           {"versions", nlohmann::json::array()}};
    for (const auto& version : versions) {
        spec["versions"].push_back({{"external_version_id", version.external_version_id},
                                    {"version", version.version},
                                    {"info", info(version.version)}});
    }
    return {{"when", {"download"}},
            {"steps", nlohmann::json::array({{{"needs_account", true}}, {{"download_ipa", spec}}})}};
}

// "list-versions" answering these external version ids.
inline nlohmann::json version_list_rule(nlohmann::json when, const std::vector<std::string>& ids,
                                        const std::string& bundle_id = "com.example.app")
{
    return {{"when", std::move(when)},
            {"steps", nlohmann::json::array({{{"needs_account", true}},
                                             {{"report", {{"externalVersionIdentifiers", ids},
                                                          {"bundleID", bundle_id},
                                                          {"success", true}}}}})}};
}

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "<missing>";
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The e-mail inside a keyring token file, opened with `passphrase`; "<missing>" or
// "<unreadable>" when it cannot be read.
inline std::string token_email(const std::filesystem::path& path, const std::string& passphrase)
{
    std::string token = read_bytes(path);
    if (token == "<missing>")
        return token;
    OpenedToken opened = open_fake_token(token, passphrase);
    if (opened.result != TokenOpening::Opened)
        return "<unreadable>";
    auto account = nlohmann::json::parse(opened.plaintext, nullptr, false);
    return account.is_object() ? account.value("email", "<unreadable>") : "<unreadable>";
}

}  // namespace dravin::testing
