#pragma once
// The user's settings record and its reader, shared by settings.json and the
// `settings` argument of save_settings.

#include "common/json_document.h"
#include "common/record_reader.h"
#include "common/result.h"

#include <optional>
#include <string>

namespace dravin {

class JsonWriter;

struct AppSettings {
    std::string downloads_dir;
    std::string exports_dir;
    std::string theme;
    bool auto_update = true;
    bool lite_design = false;
    bool detailed_errors = false;
    bool lite_static_loaders = true;
    bool lite_reduce_motion = true;
    bool lite_simple_scrolling = true;
    bool lite_disable_blur = true;
    bool lite_disable_shadows = true;
    bool lite_flat_backgrounds = true;
    std::string ipatool_keychain_mode = "random";
    std::optional<std::string> ipatool_keychain_passphrase;
    std::optional<std::string> selected_device_udid;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr const char* default_keychain_mode = "random";

// Reads the record with strict kinds; keys that are not members are skipped.
Result<AppSettings> read_app_settings(const JsonNode& value, RepeatedKeys repeated);
// The same for settings.json: a repeated key is refused, and a refusal ends with the
// line and column of the value at fault ("missing field `theme` at line 1 column 1").
Result<AppSettings> read_app_settings_file(const JsonNode& document);
// All fifteen members in declaration order, absent texts as null.
void write_app_settings(JsonWriter& writer, const AppSettings& settings);

}  // namespace dravin
