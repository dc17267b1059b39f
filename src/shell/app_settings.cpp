/*
 * Reads and writes the settings record through one table, settings_members, which gives each
 * member's key, kind and rule for absence. read_app_settings has read_record check the value
 * against the table and then fills an AppSettings by position. For the settings file, a refusal is
 * followed by a second walk over the same document, which finds the place of the fault for the
 * message. write_app_settings puts out the same keys in the same order.
 */
#include "shell/app_settings.h"

#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace dravin {
namespace {

using enum MemberKind;
using enum WhenMissing;

// In the array form the first four values must be there; the rest may be left off.
const std::array settings_members{
    MemberRule{"downloads_dir", Text, Refuse},
    MemberRule{"exports_dir", Text, Absent},
    MemberRule{"theme", Text, Refuse},
    MemberRule{"auto_update", Flag, Refuse},
    MemberRule{"lite_design", Flag, Absent, true},
    MemberRule{"detailed_errors", Flag, Absent, true},
    MemberRule{"lite_static_loaders", Flag, Absent, true},
    MemberRule{"lite_reduce_motion", Flag, Absent, true},
    MemberRule{"lite_simple_scrolling", Flag, Absent, true},
    MemberRule{"lite_disable_blur", Flag, Absent, true},
    MemberRule{"lite_disable_shadows", Flag, Absent, true},
    MemberRule{"lite_flat_backgrounds", Flag, Absent, true},
    MemberRule{"ipatool_keychain_mode", Text, Absent, true},
    MemberRule{"ipatool_keychain_passphrase", TextOrNull, Absent, true},
    MemberRule{"selected_device_udid", TextOrNull, Absent, true},
};

const RecordShape settings_shape{"AppSettings", settings_members};

// Answers null for a key outside the table, which fault_position takes as a key to skip.
const MemberRule* settings_rule(std::string_view key)
{
    for (const auto& rule : settings_members) {
        if (rule.key == key)
            return &rule;
    }
    return nullptr;
}

// Whether one value passes its member's kind rule, asked of the same reader.
bool passes(const MemberRule& rule, const JsonNode& value)
{
    // The copied rule no longer minds absence, and it stands alone in a record that holds only
    // this value, so what is left to refuse is the value itself.
    MemberRule alone = rule;
    alone.when_missing = Absent;
    JsonNode object;
    object.kind = JsonNode::Kind::Object;
    object.members.emplace_back(std::string(rule.key), value);
    return read_record(object, RecordShape{"AppSettings", std::span(&alone, 1)}, RepeatedKeys::Refuse).ok();
}

// Where the first fault lies, in the order the reader meets them: a repeated or ill-typed
// member is its value; a missing member or a bad length is the record itself.
JsonPosition fault_position(const JsonNode& document)
{
    if (document.is_object()) {
        std::vector<std::string_view> seen;
        for (const auto& [key, value] : document.members) {
            const MemberRule* rule = settings_rule(key);
            if (!rule)
                continue;
            // A key counts as seen once its value has passed, so the second of two `theme` members
            // is the fault even when both hold good text.
            if (std::find(seen.begin(), seen.end(), rule->key) != seen.end() || !passes(*rule, value))
                return value.position;
            seen.push_back(rule->key);
        }
    } else if (document.is_array()) {
        // Values pair with rules by index: a value at index 2 is tested as `theme`. Values past
        // the fifteenth have no rule, so a list that is merely too long falls through to the
        // position of the array itself.
        for (std::size_t index = 0; index < document.items.size() && index < settings_members.size(); ++index) {
            if (!passes(settings_members[index], document.items[index]))
                return document.items[index].position;
        }
    }
    return document.position;
}

}  // namespace

Result<AppSettings> read_app_settings_file(const JsonNode& document)
{
    auto settings = read_app_settings(document, RepeatedKeys::Refuse);
    if (settings)
        return settings;
    JsonPosition at = fault_position(document);
    return fail(settings.error_text() + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column));
}

Result<AppSettings> read_app_settings(const JsonNode& value, RepeatedKeys repeated)
{
    auto m = read_record(value, settings_shape, repeated);
    if (!m)
        return m.error();
    const RecordMembers& v = *m;
    AppSettings settings;
    // The indexes are the rows of settings_members: v[3] is auto_update, v[12] the keychain mode.
    // A row added or moved there needs the same change here, or values land in the wrong fields.
    settings.downloads_dir = text_member(v[0]);
    settings.exports_dir = text_member(v[1]);
    settings.theme = text_member(v[2]);
    // The second argument repeats the field's initial value in AppSettings; keep the two the same.
    settings.auto_update = flag_member(v[3], true);
    settings.lite_design = flag_member(v[4], false);
    settings.detailed_errors = flag_member(v[5], false);
    settings.lite_static_loaders = flag_member(v[6], true);
    settings.lite_reduce_motion = flag_member(v[7], true);
    settings.lite_simple_scrolling = flag_member(v[8], true);
    settings.lite_disable_blur = flag_member(v[9], true);
    settings.lite_disable_shadows = flag_member(v[10], true);
    settings.lite_flat_backgrounds = flag_member(v[11], true);
    settings.ipatool_keychain_mode = v[12] ? text_member(v[12]) : std::string(default_keychain_mode);
    settings.ipatool_keychain_passphrase = optional_text_member(v[13]);
    settings.selected_device_udid = optional_text_member(v[14]);
    return settings;
}

// The names must match the keys of settings_members, since the reader skips a key it does not
// know: a misspelt `theme` would be refused as missing at the next load, a misspelt `lite_design`
// would simply be lost.
void write_app_settings(JsonWriter& w, const AppSettings& s)
{
    w.begin_object()
        .member("downloads_dir", s.downloads_dir)
        .member("exports_dir", s.exports_dir)
        .member("theme", s.theme)
        .member("auto_update", s.auto_update)
        .member("lite_design", s.lite_design)
        .member("detailed_errors", s.detailed_errors)
        .member("lite_static_loaders", s.lite_static_loaders)
        .member("lite_reduce_motion", s.lite_reduce_motion)
        .member("lite_simple_scrolling", s.lite_simple_scrolling)
        .member("lite_disable_blur", s.lite_disable_blur)
        .member("lite_disable_shadows", s.lite_disable_shadows)
        .member("lite_flat_backgrounds", s.lite_flat_backgrounds)
        .member("ipatool_keychain_mode", s.ipatool_keychain_mode)
        .member("ipatool_keychain_passphrase", s.ipatool_keychain_passphrase)
        .member("selected_device_udid", s.selected_device_udid)
        .end_object();
}

}  // namespace dravin
