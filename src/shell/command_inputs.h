#pragma once
// The records that commands take under the argument `input`, and their readers.

#include "common/json_document.h"
#include "common/record_reader.h"
#include "common/result.h"

#include <optional>
#include <string>

namespace dravin {

class JsonWriter;

struct LoginInput {
    std::string email;
    std::string password;
    std::optional<std::string> two_factor_code;
    std::optional<bool> resend_code;
};

struct AccountEmailInput {
    std::string email;
};

struct SelectDeviceInput {
    std::string udid;
};

struct ResolveCatalogInput {
    std::string appId;
    bool restoreOnly = false;
};

struct ProbeAccountRestoreAppInput {
    std::string appId;
};

struct CachedIpaInput {
    std::string filename;
};

struct CatalogInstallInput {
    std::string title;
    std::string bundle_id;
    std::optional<std::string> app_store_id;
    bool in_store = false;
    std::optional<std::string> min_ios;
    std::optional<std::string> version;
    // The archived version asked of the App Store client; none asks for its latest.
    std::optional<std::string> external_version_id;

    bool operator==(const CatalogInstallInput&) const = default;
};

// Each reader answers the record, or the refusal text that goes after
// "invalid args `input` for command `…`: ". `repeated` is Refuse when reading our own files.
Result<LoginInput> read_login_input(const JsonNode& value);
Result<AccountEmailInput> read_account_email_input(const JsonNode& value);
Result<SelectDeviceInput> read_select_device_input(const JsonNode& value);
Result<ResolveCatalogInput> read_resolve_catalog_input(const JsonNode& value);
Result<ProbeAccountRestoreAppInput> read_probe_account_restore_app_input(const JsonNode& value);
Result<CachedIpaInput> read_cached_ipa_input(const JsonNode& value);
Result<CatalogInstallInput> read_catalog_install_input(const JsonNode& value,
                                                       RepeatedKeys repeated = RepeatedKeys::LastStands);

// `catalog_input` as kept in cache.json: all seven members, absent texts as null.
void write_catalog_install_input(JsonWriter& writer, const CatalogInstallInput& input);

}  // namespace dravin
