#pragma once
// Every command line Dravin gives the App Store client, and the time-out of each use.
// The passphrase and the password travel as plain arguments, as the client requires;
// nothing here is ever logged.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

using ToolArgs = std::vector<std::string>;

inline constexpr std::chrono::seconds ipatool_login_timeout{120};
inline constexpr std::chrono::seconds ipatool_status_timeout{20};
inline constexpr std::chrono::seconds ipatool_session_timeout{30};
inline constexpr std::chrono::seconds ipatool_revoke_timeout{60};
inline constexpr std::chrono::seconds ipatool_purchase_timeout{120};
inline constexpr std::chrono::seconds ipatool_list_versions_timeout{60};
inline constexpr std::chrono::seconds ipatool_download_timeout{900};

// "--non-interactive", "--keychain-passphrase", the passphrase.
ToolArgs ipatool_base_args(std::string_view passphrase);
void push_keychain_args(ToolArgs& args, std::string_view passphrase);

// An App Store id that is present, not empty and only ASCII digits (not trimmed).
bool is_numeric_app_store_id(const std::optional<std::string>& app_store_id);
// The key of an application in app_key_cache: the App Store id as stored when it is not
// blank, else "bundle:" and the trimmed bundle id. It carries no version.
std::string application_key(std::string_view bundle_id, const std::optional<std::string>& app_store_id);

// A code of white space only counts as no code.
ToolArgs ipatool_login_args(std::string_view passphrase, std::string_view email, std::string_view password,
                            const std::optional<std::string>& two_factor_code);
ToolArgs ipatool_auth_info_args(std::string_view passphrase);
ToolArgs ipatool_revoke_args(std::string_view passphrase);

struct PurchaseAttempt {
    std::string flag;  // "-b" or "-i"
    std::string value;
    ToolArgs args;
    std::string label() const { return flag + " " + value; }
};
// By bundle id (when it is not blank) and then by App Store id (when it is numeric).
std::vector<PurchaseAttempt> ipatool_purchase_attempts(std::string_view passphrase, std::string_view bundle_id,
                                                       const std::optional<std::string>& app_store_id);

// None when there is neither a numeric App Store id nor a bundle id to ask with.
std::optional<ToolArgs> ipatool_list_versions_args(std::string_view passphrase, std::string_view bundle_id,
                                                   const std::optional<std::string>& app_store_id);

// No "--non-interactive": the download may ask the client to purchase. Without an external
// version id the client downloads the app's latest version.
ToolArgs ipatool_download_args(std::string_view passphrase, std::string_view downloads_dir,
                               std::string_view bundle_id, const std::optional<std::string>& app_store_id,
                               bool in_store, const std::optional<std::string>& external_version_id = std::nullopt);

}  // namespace dravin
