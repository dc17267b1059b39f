#include "shell/app_settings.h"

#include "common/json_writer.h"

#include <array>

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

}  // namespace

Result<AppSettings> read_app_settings(const JsonNode& value, RepeatedKeys repeated)
{
    auto m = read_record(value, RecordShape{"AppSettings", settings_members}, repeated);
    if (!m)
        return m.error();
    const RecordMembers& v = *m;
    AppSettings settings;
    settings.downloads_dir = text_member(v[0]);
    settings.exports_dir = text_member(v[1]);
    settings.theme = text_member(v[2]);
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
