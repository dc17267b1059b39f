/*
 * Builds argument vectors for the App Store client and runs nothing itself. Most builders start
 * from ipatool_base_args and append the subcommand with its options; the download starts from
 * push_keychain_args instead. An app is named by a numeric App Store id after -i or by a bundle id
 * after -b: list-versions and download prefer the number, while the purchase attempts put the
 * bundle id first. Values go in as separate elements, without quoting.
 */
#include "tools/ipatool_commands.h"

#include "common/unicode_text.h"

#include <algorithm>

namespace dravin {

ToolArgs ipatool_base_args(std::string_view passphrase)
{
    return {"--non-interactive", "--keychain-passphrase", std::string(passphrase)};
}

// Appends the same flag and value that ipatool_base_args holds, so a change to the flag has to be
// made in both.
void push_keychain_args(ToolArgs& args, std::string_view passphrase)
{
    args.emplace_back("--keychain-passphrase");
    args.emplace_back(passphrase);
}

bool is_numeric_app_store_id(const std::optional<std::string>& app_store_id)
{
    // The empty test is needed because all_of is true for an empty range. Comparing with '0' and
    // '9' does not depend on the locale; "-5" and " 12" are both refused.
    return app_store_id && !app_store_id->empty() &&
           std::all_of(app_store_id->begin(), app_store_id->end(), [](char c) { return c >= '0' && c <= '9'; });
}

ToolArgs ipatool_login_args(std::string_view passphrase, std::string_view email, std::string_view password,
                            const std::optional<std::string>& two_factor_code)
{
    ToolArgs args = ipatool_base_args(passphrase);
    args.insert(args.end(), {"auth", "login", "-e", std::string(email), "-p", std::string(password)});
    // The code is passed trimmed, so " 123456 " goes out as 123456.
    if (two_factor_code && !is_blank(*two_factor_code)) {
        args.emplace_back("--auth-code");
        args.push_back(trim_unicode(*two_factor_code));
    }
    return args;
}

ToolArgs ipatool_auth_info_args(std::string_view passphrase)
{
    ToolArgs args = ipatool_base_args(passphrase);
    // parse_auth_info skips lines that are not JSON objects, so it depends on this format.
    args.insert(args.end(), {"auth", "info", "--format", "json"});
    return args;
}

ToolArgs ipatool_revoke_args(std::string_view passphrase)
{
    ToolArgs args = ipatool_base_args(passphrase);
    args.insert(args.end(), {"auth", "revoke"});
    return args;
}

std::string application_key(std::string_view bundle_id, const std::optional<std::string>& app_store_id)
{
    // An id that is not numeric still serves as the key here, although the argument builders pass
    // over such an id. The prefix below keeps bundle keys apart from plain numbers.
    if (app_store_id && !is_blank(*app_store_id))
        return *app_store_id;
    return "bundle:" + trim_unicode(bundle_id);
}

std::vector<PurchaseAttempt> ipatool_purchase_attempts(std::string_view passphrase, std::string_view bundle_id,
                                                       const std::optional<std::string>& app_store_id)
{
    std::vector<PurchaseAttempt> attempts;
    // The arguments are built before flag and value are moved into the attempt; moving first would
    // leave empty strings in the command.
    auto add = [&](std::string flag, std::string value) {
        ToolArgs args = ipatool_base_args(passphrase);
        args.insert(args.end(), {"purchase", flag, value});
        attempts.push_back(PurchaseAttempt{.flag = std::move(flag), .value = std::move(value), .args = std::move(args)});
    };
    // With com.a.b and 123 the list is -b com.a.b, then -i 123. With neither usable it is empty,
    // which the caller must expect.
    if (!is_blank(bundle_id))
        add("-b", std::string(bundle_id));
    if (is_numeric_app_store_id(app_store_id))
        add("-i", *app_store_id);
    return attempts;
}

std::optional<ToolArgs> ipatool_list_versions_args(std::string_view passphrase, std::string_view bundle_id,
                                                   const std::optional<std::string>& app_store_id)
{
    ToolArgs args = ipatool_base_args(passphrase);
    args.insert(args.end(), {"list-versions", "--format", "json"});
    if (is_numeric_app_store_id(app_store_id)) {
        args.insert(args.end(), {"-i", *app_store_id});
        return args;
    }
    // Reached only without a numeric id. Returning none here avoids a command that names no app.
    std::string trimmed = trim_unicode(bundle_id);
    if (trimmed.empty())
        return std::nullopt;
    args.insert(args.end(), {"-b", trimmed});
    return args;
}

ToolArgs ipatool_download_args(std::string_view passphrase, std::string_view downloads_dir,
                               std::string_view bundle_id, const std::optional<std::string>& app_store_id,
                               bool in_store, const std::optional<std::string>& external_version_id)
{
    ToolArgs args;
    push_keychain_args(args, passphrase);
    args.insert(args.end(), {"download", "-o", std::string(downloads_dir)});
    // There is no refusal as in ipatool_list_versions_args: without a numeric id the bundle id is
    // passed as given, even when empty, so the caller must supply one of the two.
    if (is_numeric_app_store_id(app_store_id))
        args.insert(args.end(), {"-i", *app_store_id});
    else
        args.insert(args.end(), {"-b", std::string(bundle_id)});
    if (external_version_id)
        args.insert(args.end(), {"--external-version-id", *external_version_id});
    if (in_store)
        args.emplace_back("--purchase");
    return args;
}

}  // namespace dravin
