/*
 * Turns JSON values into the typed inputs of commands, and writes the catalog input back out for
 * storage. Each reader pairs a constant rule table with the shared `read` helper, returns a
 * refusal unchanged and otherwise fills its struct by position in the table. The tables are the
 * only shared data and never change, so the readers do not depend on one another or on any call
 * order.
 */
#include "shell/command_inputs.h"

#include "common/json_writer.h"
#include "common/unicode_text.h"

#include <array>

namespace dravin {
namespace {

using enum MemberKind;
using enum WhenMissing;

const std::array login_members{
    MemberRule{"email", Text, Refuse},
    MemberRule{"password", Text, Refuse},
    MemberRule{"two_factor_code", TextOrNull, Absent},
    MemberRule{"resend_code", FlagOrNull, Absent},
};
const std::array email_members{MemberRule{"email", Text, Refuse}};
const std::array udid_members{MemberRule{"udid", Text, Refuse}};
// Member names must match the sender's spelling exactly, and that spelling is not uniform: `appId`
// here, but `bundle_id` in the catalog input.
const std::array resolve_members{
    MemberRule{"appId", Text, Refuse},
    MemberRule{"restoreOnly", Flag, Absent, true},
};
const std::array app_id_members{MemberRule{"appId", Text, Refuse}};
const std::array filename_members{MemberRule{"filename", Text, Refuse}};
// New members belong at the end: the reader picks values by index, and a shorter array is matched
// by position, so an insertion in the middle would shift every later value.
const std::array catalog_members{
    MemberRule{"title", Text, Refuse},
    MemberRule{"bundle_id", Text, Refuse},
    MemberRule{"app_store_id", TextOrNull, Absent},
    MemberRule{"in_store", Flag, Refuse},
    MemberRule{"min_ios", TextOrNull, Absent},
    MemberRule{"version", TextOrNull, Absent},
    // Added later: records written before it, and the page's shorter arrays, end before it.
    // Any value is taken; only a text that is not blank names a version.
    MemberRule{"external_version_id", Custom, Absent, true, [](const JsonNode&) { return std::optional<std::string>(); }},
};

// Reduces every form of "no version" to one empty optional, so later code has a single case to
// test. "  871 " gives "871", while "   " gives nothing.
std::optional<std::string> external_version_id_member(const JsonNode* node)
{
    auto text = optional_text_member(node);
    if (!text)
        return std::nullopt;
    std::string trimmed = trim_unicode(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// A template because each table is a std::array of its own length. Unless the caller says
// otherwise, a repeated key is accepted and its last value counts; the stored cache asks for
// refusal instead.
template <class Members>
Result<RecordMembers> read(const JsonNode& value, std::string_view name, const Members& members,
                           RepeatedKeys repeated = RepeatedKeys::LastStands)
{
    return read_record(value, RecordShape{name, members}, repeated);
}

}  // namespace

Result<LoginInput> read_login_input(const JsonNode& value)
{
    auto m = read(value, "LoginInput", login_members);
    if (!m)
        return m.error();
    // The resend flag stays optional, so a request that left it out can still be told from one
    // that sent false.
    return LoginInput{text_member((*m)[0]), text_member((*m)[1]), optional_text_member((*m)[2]),
                      optional_flag_member((*m)[3])};
}

Result<AccountEmailInput> read_account_email_input(const JsonNode& value)
{
    auto m = read(value, "AccountEmailInput", email_members);
    if (!m)
        return m.error();
    // The e-mail is not trimmed or lower-cased at this point; code that compares it with stored
    // accounts has to normalize it first.
    return AccountEmailInput{text_member((*m)[0])};
}

Result<SelectDeviceInput> read_select_device_input(const JsonNode& value)
{
    auto m = read(value, "SelectDeviceInput", udid_members);
    if (!m)
        return m.error();
    return SelectDeviceInput{text_member((*m)[0])};
}

Result<ResolveCatalogInput> read_resolve_catalog_input(const JsonNode& value)
{
    auto m = read(value, "ResolveCatalogInput", resolve_members);
    if (!m)
        return m.error();
    // Without `restoreOnly` the answer is false, so a request holding just the app id is an
    // ordinary lookup.
    return ResolveCatalogInput{text_member((*m)[0]), flag_member((*m)[1], false)};
}

Result<ProbeAccountRestoreAppInput> read_probe_account_restore_app_input(const JsonNode& value)
{
    auto m = read(value, "ProbeAccountRestoreAppInput", app_id_members);
    if (!m)
        return m.error();
    return ProbeAccountRestoreAppInput{text_member((*m)[0])};
}

Result<CachedIpaInput> read_cached_ipa_input(const JsonNode& value)
{
    auto m = read(value, "CachedIpaInput", filename_members);
    if (!m)
        return m.error();
    return CachedIpaInput{text_member((*m)[0])};
}

// The caller chooses how repeated keys are treated, because this one record arrives both as a
// command's input and inside a stored pending job.
Result<CatalogInstallInput> read_catalog_install_input(const JsonNode& value, RepeatedKeys repeated)
{
    auto m = read(value, "CatalogInstallInput", catalog_members, repeated);
    if (!m)
        return m.error();
    // The false given for `in_store` is only a formal fallback, since the table already refuses a
    // record without that member. The last value goes through its own helper because its rule
    // accepts any kind of value.
    return CatalogInstallInput{text_member((*m)[0]),          text_member((*m)[1]),
                               optional_text_member((*m)[2]), flag_member((*m)[3], false),
                               optional_text_member((*m)[4]), optional_text_member((*m)[5]),
                               external_version_id_member((*m)[6])};
}

// Names and order follow catalog_members, so what is written here can be read back by
// read_catalog_install_input. A member added to the table must be added here as well, or it is
// lost when a pending job is saved.
void write_catalog_install_input(JsonWriter& writer, const CatalogInstallInput& input)
{
    writer.begin_object()
        .member("title", input.title)
        .member("bundle_id", input.bundle_id)
        .member("app_store_id", input.app_store_id)
        .member("in_store", input.in_store)
        .member("min_ios", input.min_ios)
        .member("version", input.version)
        .member("external_version_id", input.external_version_id)
        .end_object();
}

}  // namespace dravin
