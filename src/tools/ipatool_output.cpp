/*
 * Picks the client's answers out of output that mixes JSON with other text. for_each_json_line
 * hands each line that parses as an object to a visitor, which returns true to stop the scan.
 * parse_auth_info and parse_version_list store the deciding line's result in a local answer and
 * choose their fallback once the scan is over. json_value_text turns a listed id into text, and
 * version_id_matches tests a single entry against a list of ids.
 */
#include "tools/ipatool_output.h"

#include "common/outside_json.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "tools/tool_patterns.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace dravin {
namespace {

// The JSON objects among the output's lines, in order; other lines are skipped.
template <class Visit>
void for_each_json_line(std::string_view output, Visit&& visit)
{
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // Without a further LF, end is npos: substr took the whole tail, and removing all of it
        // ends the loop. Otherwise the LF goes too. line stays valid, since only the view moves.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::string trimmed = trim_unicode(line);
        // A cheap test that spares the parser plain text and arrays.
        if (!trimmed.starts_with('{'))
            continue;
        auto value = parse_outside_json(trimmed);
        if (!value || !value->is_object())
            continue;
        if (visit(*value))
            return;
    }
}

}  // namespace

Result<std::string> parse_auth_info(std::string_view output)
{
    std::optional<Result<std::string>> answer;
    for_each_json_line(output, [&](const nlohmann::json& line) {
        // The first line that decides wins: an error line ends the scan even if a success follows.
        // A success without a usable account decides nothing, and the scan goes on.
        if (json_flag(line, "success", false)) {
            // The keys are tried in this order, and a blank or non-string value falls through to
            // the next: a blank email with accountName "x" gives "x".
            for (const char* key : {"email", "accountName", "account"}) {
                auto found = line.find(key);
                if (found != line.end() && found->is_string()) {
                    std::string email = trim_unicode(found->get_ref<const std::string&>());
                    if (!email.empty()) {
                        answer.emplace(std::move(email));
                        return true;
                    }
                }
            }
            return false;
        }
        auto error = line.find("error");
        if (error != line.end() && error->is_string()) {
            answer.emplace(fail(strip_ansi(error->get_ref<const std::string&>())));
            return true;
        }
        return false;
    });
    if (answer)
        return std::move(*answer);
    return fail("Не удалось проверить сессию Apple ID");
}

std::optional<std::vector<std::string>> parse_version_list(std::string_view output)
{
    std::optional<std::vector<std::string>> answer;
    bool saw_success = false;
    for_each_json_line(output, [&](const nlohmann::json& line) {
        if (!json_flag(line, "success", false))
            return false;
        auto member = line.find("externalVersionIdentifiers");
        if (member == line.end())
            member = line.find("external_version_identifiers");
        // A success without the member is only remembered, because a later line may still carry
        // the list.
        if (member == line.end()) {
            saw_success = true;
            return false;
        }
        std::vector<std::string> ids;
        // A member that is not an array gives an empty list and still ends the scan. Elements
        // without a text form are dropped: [" 12 ", 34, null] becomes "12" and "34".
        if (member->is_array()) {
            for (const auto& element : *member) {
                if (auto text = json_value_text(element))
                    ids.push_back(std::move(*text));
            }
        }
        answer = std::move(ids);
        return true;
    });
    if (!answer && saw_success)
        answer.emplace();
    return answer;
}

std::optional<std::string> json_value_text(const nlohmann::json& value)
{
    if (value.is_string()) {
        std::string text = trim_unicode(value.get_ref<const std::string&>());
        if (text.empty())
            return std::nullopt;
        return text;
    }
    // This test must come before is_number_integer, which is also true for unsigned numbers; a
    // value above 9223372036854775807 would otherwise turn negative in the signed conversion.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::to_string(number);
    }
    if (value.is_number_integer())
        return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

bool version_id_matches(const nlohmann::json& entry, const std::vector<std::string>& version_ids)
{
    // Has to come first: the later checks return true for an entry without a usable id, which must
    // not match an empty list.
    if (version_ids.empty())
        return false;
    if (!entry.is_object())
        return true;
    auto id = entry.find("external_version_id");
    if (id == entry.end())
        id = entry.find("externalVersionId");
    if (id == entry.end() || !id->is_string())
        return true;
    std::string trimmed = trim_unicode(id->get_ref<const std::string&>());
    if (trimmed.empty())
        return true;
    // The list's elements are compared exactly, so they must be trimmed already, as those from
    // json_value_text are.
    return std::find(version_ids.begin(), version_ids.end(), trimmed) != version_ids.end();
}

}  // namespace dravin
