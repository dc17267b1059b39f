/*
 * Turns the text of cache.json into an AppCache and an AppCache back into text. Reading parses the
 * text into a node tree, then checks it record by record against tables of member rules; lists and
 * the nested catalog input are converted inside those checks, straight into the variables they
 * capture. The first refusal at any depth is handed up unchanged, so a caller gets a whole cache
 * or an error. Values are picked by their position in the rule table, so a table and the indexes
 * below it must change together.
 */
#include "shell/cache_records.h"

#include "common/json_document.h"
#include "common/json_writer.h"
#include "common/record_reader.h"
#include "shell/record_writers.h"

#include <array>

namespace dravin {
namespace {

using enum MemberKind;
using enum WhenMissing;

// Handed to each record read here and on to the catalog input's reader, so a nested record is held
// to the same rule as the one around it.
constexpr RepeatedKeys in_file = RepeatedKeys::Refuse;

// Works as a member check: an empty answer accepts the value, a text refuses it. Null is refused
// too, since only an unsigned number passes.
std::optional<std::string> check_time_stamp(const JsonNode& value)
{
    if (value.kind != JsonNode::Kind::Unsigned)
        return invalid_type_text(value, "u64");
    return std::nullopt;
}

// Reads the number without looking at the node's kind, so it is meant for members that
// check_time_stamp has already accepted. No node gives 0.
std::uint64_t time_stamp_member(const JsonNode* node) { return node ? node->unsigned_value : 0; }

// Reads every element of a list with `read_item`; null or any other kind is refused.
template <class Item, class ReadItem>
std::optional<std::string> read_list(const JsonNode& value, std::vector<Item>& out, ReadItem read_item)
{
    if (!value.is_array())
        return invalid_type_text(value, "a sequence");
    // The result holds this list's elements alone, whatever the vector had before.
    out.clear();
    for (const JsonNode& element : value.items) {
        Result<Item> item = read_item(element);
        // Stops at the first bad element. If the third of five fails, `out` keeps the first two,
        // which does no harm because read_app_cache then drops its whole record.
        if (!item)
            return item.error_text();
        out.push_back(std::move(*item));
    }
    return std::nullopt;
}

// Gives plain texts the same reader form as the records, so that read_list can take known_app_ids
// too. A number in that list is refused, not converted.
Result<std::string> read_text(const JsonNode& value)
{
    if (!value.is_string())
        return fail(invalid_type_text(value, "a string"));
    return value.text;
}

Result<AppleAccount> read_account(const JsonNode& value)
{
    const std::array members{
        MemberRule{"email", Text, Refuse},
        MemberRule{"added_at", Custom, Refuse, false, check_time_stamp},
    };
    auto m = read_record(value, RecordShape{"AppleAccount", members}, in_file);
    if (!m)
        return m.error();
    return AppleAccount{text_member((*m)[0]), time_stamp_member((*m)[1])};
}

Result<PendingJobRecord> read_pending_job(const JsonNode& value)
{
    // A check can answer only with an error text, so the converted input leaves through this
    // captured variable. It must be declared before the rules and outlive read_record.
    std::optional<CatalogInstallInput> catalog_input;
    auto read_catalog_input = [&catalog_input](const JsonNode& node) -> std::optional<std::string> {
        // Null counts as no input, which is the form write_pending_job gives a job without one.
        if (node.is_null())
            return std::nullopt;
        auto input = read_catalog_install_input(node, in_file);
        if (!input)
            return input.error_text();
        catalog_input = std::move(*input);
        return std::nullopt;
    };
    const std::array members{
        MemberRule{"id", Text, Refuse},
        MemberRule{"kind", Text, Refuse},
        MemberRule{"title", Text, Refuse},
        MemberRule{"subtitle", Text, Refuse},
        MemberRule{"catalog_input", Custom, Absent, false, read_catalog_input},
        MemberRule{"local_path", TextOrNull, Absent},
        MemberRule{"created_at", Custom, Refuse, false, check_time_stamp},
    };
    auto m = read_record(value, RecordShape{"PendingJobRecord", members}, in_file);
    if (!m)
        return m.error();
    const RecordMembers& v = *m;
    // Index 4 is left out on purpose: the catalog input was already converted by its check. The
    // values after it therefore come from 5 and 6.
    return PendingJobRecord{text_member(v[0]),           text_member(v[1]), text_member(v[2]), text_member(v[3]),
                            std::move(catalog_input),    optional_text_member(v[5]), time_stamp_member(v[6])};
}

Result<ActionHistoryEntry> read_history_entry(const JsonNode& value)
{
    // Account and device may be missing because the saved form leaves them out when they are
    // empty. The rules stand in the order in which the entry is filled below.
    const std::array members{
        MemberRule{"id", Text, Refuse},
        MemberRule{"account_email", TextOrNull, Absent},
        MemberRule{"device_udid", TextOrNull, Absent},
        MemberRule{"title", Text, Refuse},
        MemberRule{"subtitle", Text, Refuse},
        MemberRule{"status", Text, Refuse},
        MemberRule{"kind", Text, Refuse},
        MemberRule{"finished_at", Custom, Refuse, false, check_time_stamp},
    };
    auto m = read_record(value, RecordShape{"ActionHistoryEntry", members}, in_file);
    if (!m)
        return m.error();
    const RecordMembers& v = *m;
    return ActionHistoryEntry{text_member(v[0]), optional_text_member(v[1]), optional_text_member(v[2]),
                              text_member(v[3]), text_member(v[4]),          text_member(v[5]),
                              text_member(v[6]), time_stamp_member(v[7])};
}

Result<AppCache> read_app_cache(const JsonNode& value)
{
    // Declared before the rules because their checks hold references to its lists. A list missing
    // from the file leaves its vector empty.
    AppCache cache;
    // Each list is read by its member's check, straight into the record.
    const std::array members{
        MemberRule{"known_app_ids", Custom, Absent, true,
                   [&](const JsonNode& v) { return read_list(v, cache.known_app_ids, read_text); }},
        MemberRule{"auth_email", TextOrNull, Absent, true},
        MemberRule{"apple_accounts", Custom, Absent, true,
                   [&](const JsonNode& v) { return read_list(v, cache.apple_accounts, read_account); }},
        MemberRule{"active_account_email", TextOrNull, Absent, true},
        MemberRule{"pending_jobs", Custom, Absent, true,
                   [&](const JsonNode& v) { return read_list(v, cache.pending_jobs, read_pending_job); }},
        MemberRule{"action_history", Custom, Absent, true,
                   [&](const JsonNode& v) { return read_list(v, cache.action_history, read_history_entry); }},
    };
    auto m = read_record(value, RecordShape{"AppCache", members}, in_file);
    if (!m)
        return m.error();
    // Only the two e-mails, at 1 and 3, still have to be copied; the lists at 0, 2, 4 and 5 were
    // filled during read_record. The older `auth_email` is returned as found, not merged into the
    // accounts here.
    cache.auth_email = optional_text_member((*m)[1]);
    cache.active_account_email = optional_text_member((*m)[3]);
    return cache;
}

// Writes the names that read_pending_job looks for. A member renamed on one side alone would make
// saved jobs unreadable or lose their value.
void write_pending_job(JsonWriter& w, const PendingJobRecord& r)
{
    w.begin_object()
        .member("id", r.id)
        .member("kind", r.kind)
        .member("title", r.title)
        .member("subtitle", r.subtitle)
        .key("catalog_input");
    if (r.catalog_input)
        write_catalog_install_input(w, *r.catalog_input);
    else
        w.null();
    w.member("local_path", r.local_path).member("created_at", r.created_at).end_object();
}

}  // namespace

// Broken JSON and a well-formed file with a wrong record both come back as an error, so the caller
// need not tell them apart.
Result<AppCache> read_app_cache_text(std::string_view text)
{
    auto document = parse_json_document(text);
    if (!document)
        return document.error();
    return read_app_cache(*document);
}

std::string app_cache_file_text(const AppCache& cache)
{
    JsonWriter w(JsonWriter::Style::Pretty);
    w.begin_object().key("known_app_ids").begin_array();
    for (const auto& id : cache.known_app_ids)
        w.string(id);
    w.end_array().member("auth_email", cache.auth_email).key("apple_accounts").begin_array();
    // Both members are written for every account, a zero time included, because read_account
    // refuses an account that lacks either.
    for (const auto& account : cache.apple_accounts)
        w.begin_object().member("email", account.email).member("added_at", account.added_at).end_object();
    w.end_array().member("active_account_email", cache.active_account_email).key("pending_jobs").begin_array();
    for (const auto& job : cache.pending_jobs)
        write_pending_job(w, job);
    w.end_array().key("action_history");
    // The file keeps the page's form of an entry: account and device left out when absent.
    write_record(w, cache.action_history);
    w.end_object();
    return w.take();
}

}  // namespace dravin
