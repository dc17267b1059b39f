/*
 * Turns a device's answer about its installed apps, a property list or plain lines, into
 * InstalledApp values. parse_installed_apps_plist() parses the text as it came and, if that fails,
 * once more without the stray lines; list_elements() then finds the entries in several root shapes
 * and installed_app_from_plist() reads their fields. For plain text each line is tried by
 * quoted_row() and, when refused, by token_row(). Entries without a bundle id are dropped, and an
 * unreadable answer gives an empty list.
 */
#include "tools/device_app_list.h"

#include "common/unicode_text.h"
#include "tools/plist_values.h"
#include "tools/tool_patterns.h"

#include <array>
#include <cstdlib>
#include <string>

namespace dravin {
namespace {

// The next line of `text` (up to a line feed), consuming it.
std::string_view take_line(std::string_view& text)
{
    // A last line without a line feed is taken whole and leaves `text` empty, which ends the
    // callers' loops.
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

// The element whose text content is still open at the end of this line (a string or a
// base64 data block may span lines), given the one open before it.
const char* text_left_open(std::string_view line, const char* open_before)
{
    static constexpr std::array<const char*, 3> text_elements = {"string", "data", "key"};
    for (const char* name : text_elements) {
        // The last opening tag is weighed against the last closing one: in
        // "<key>A</key><string>one" the key is closed again, while the string has no end tag and
        // is reported as open.
        auto opened = line.rfind("<" + std::string(name) + ">");
        auto closed = line.rfind("</" + std::string(name) + ">");
        if (opened != std::string_view::npos && (closed == std::string_view::npos || closed < opened))
            return name;
    }
    // A middle line of a long element has no tags at all, so the element stays open until its own
    // end tag appears.
    if (open_before && line.find("</" + std::string(open_before) + ">") == std::string_view::npos)
        return open_before;
    return nullptr;
}

// The tool's notes on standard error arrive between the lines of the property list. Every
// line of the list itself begins with "<" unless it continues a string or data element.
std::string without_note_lines(std::string_view text)
{
    std::string kept;
    const char* open_element = nullptr;
    while (!text.empty()) {
        std::string_view line = take_line(text);
        std::string trimmed = trim_unicode(line);
        if (!open_element && !trimmed.starts_with('<'))
            continue;
        // The untrimmed line is kept, since white space at its ends may belong to a string that
        // spans lines; trimming serves only the checks.
        kept.append(line);
        kept.push_back('\n');
        open_element = text_left_open(trimmed, open_element);
    }
    return kept;
}

// Accepts an array, a dictionary holding an "Applications" array, or any other dictionary, whose
// values are then taken as the entries. The nodes still belong to `root` and are valid only as
// long as it lives. Values that are no dictionaries are sorted out later by
// installed_app_from_plist().
std::vector<plist_t> list_elements(plist_t root)
{
    std::vector<plist_t> elements;
    auto append_array = [&elements](plist_t array) {
        for (std::uint32_t i = 0, size = plist_array_get_size(array); i < size; ++i)
            elements.push_back(plist_array_get_item(array, i));
    };
    if (plist_get_node_type(root) == PLIST_ARRAY) {
        append_array(root);
    } else if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t applications = plist_dict_get_item(root, "Applications");
        if (applications && plist_get_node_type(applications) == PLIST_ARRAY) {
            append_array(applications);
        } else {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(root, &iter);
            while (iter) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(root, iter, &key, &value);
                // libplist allocates the key for the caller, while the value remains part of the
                // tree and must not be freed.
                std::free(key);
                // A null value marks the end of the dictionary.
                if (!value)
                    break;
                elements.push_back(value);
            }
            std::free(iter);
        }
    }
    return elements;
}

std::optional<std::string> non_empty(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

// `bundle, "version", "name"`: 1.1.1 leaves out a missing version (the name is always
// there), the subcommand dialect keeps three columns and leaves a missing one empty.
std::optional<InstalledApp> quoted_row(std::string_view line)
{
    auto comma = line.find(", ");
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string_view bundle = line.substr(0, comma);
    // The whole first column must be a bundle id; otherwise the line is left to token_row().
    if (!re2::RE2::FullMatch(bundle, bundle_id_token_regex()))
        return std::nullopt;
    std::string_view rest = line.substr(comma + 2);

    auto quoted = [](std::string_view field) -> std::optional<std::string_view> {
        if (field.size() < 2 || !field.starts_with('"') || !field.ends_with('"'))
            return std::nullopt;
        return field.substr(1, field.size() - 2);
    };
    InstalledApp app{.bundle_id = std::string(bundle), .name = std::nullopt, .version = std::nullopt};
    std::string_view first;
    // An empty version column: in `com.a.b, , "Name"` the rest is `, "Name"`, so one comma is
    // dropped and the version stays none.
    if (rest.starts_with(',')) {
        first = {};
        rest.remove_prefix(1);
    } else if (auto close = rest.find("\",", 1); rest.starts_with('"') && close != std::string_view::npos) {
        // For `"1.2", "Name"` the closing quote is at 4, so three characters from 1 give 1.2, and
        // six are removed to leave ` "Name"`. The search starts at 1 to pass over the opening
        // quote.
        first = rest.substr(1, close - 1);
        rest.remove_prefix(close + 2);
    } else if (auto only = quoted(rest)) {
        // A single quoted column is the name, not the version.
        app.name = non_empty(*only);
        return app;
    } else {
        return std::nullopt;
    }
    while (rest.starts_with(' '))
        rest.remove_prefix(1);
    app.version = non_empty(first);
    if (rest.empty())
        return app;
    // The rest is taken as one field, so commas and quotes inside the name survive. Anything
    // unquoted here refuses the whole line.
    auto name = quoted(rest);
    if (!name)
        return std::nullopt;
    app.name = non_empty(*name);
    return app;
}

bool is_name_edge(std::string_view text, std::size_t at) { return text[at] == ',' || text[at] == '-'; }

// White space, "," and "-" removed from both ends.
std::string strip_name(std::string text)
{
    // Repeated until nothing changes, because removing punctuation can uncover white space and the
    // other way round: "- Name, -" becomes " Name, ", then "Name". Each changing round shortens
    // the text, so the loop ends.
    for (;;) {
        std::string trimmed = trim_unicode(text);
        std::size_t begin = 0;
        std::size_t end = trimmed.size();
        while (begin < end && is_name_edge(trimmed, begin))
            ++begin;
        while (end > begin && is_name_edge(trimmed, end - 1))
            --end;
        trimmed = trimmed.substr(begin, end - begin);
        if (trimmed == text)
            return trimmed;
        text = std::move(trimmed);
    }
}

void erase_all(std::string& text, std::string_view part)
{
    // An empty part would be found again at the same place without end.
    if (part.empty())
        return;
    // The search resumes where it erased, since the following text has moved up to that position.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

std::optional<InstalledApp> token_row(std::string_view line)
{
    re2::StringPiece bundle;
    if (!bundle_id_token_regex().Match(line, 0, line.size(), re2::RE2::UNANCHORED, &bundle, 1))
        return std::nullopt;
    // The version is looked for only behind the bundle id, so digits inside the id are not
    // mistaken for it.
    auto after_bundle = static_cast<std::size_t>(bundle.data() - line.data()) + bundle.size();
    re2::StringPiece version;
    bool has_version =
        version_token_regex().Match(line, after_bundle, line.size(), re2::RE2::UNANCHORED, &version, 1);

    // The name is whatever remains once the id and the version are removed everywhere. The erasing
    // works on a copy, because both matches point into `line`.
    std::string name(line);
    erase_all(name, bundle);
    if (has_version)
        erase_all(name, version);
    name = strip_name(std::move(name));

    InstalledApp app{.bundle_id = std::string(bundle), .name = std::nullopt, .version = std::nullopt};
    if (!name.empty())
        app.name = std::move(name);
    if (has_version)
        app.version = std::string(version);
    return app;
}

}  // namespace

std::optional<InstalledApp> installed_app_from_plist(plist_t element)
{
    if (!element || plist_get_node_type(element) != PLIST_DICT)
        return std::nullopt;
    auto bundle_id = plist_first_value(element, {"CFBundleIdentifier", "bundleIdentifier"});
    // The bundle id is the only required field; name and version may stay empty.
    if (!bundle_id)
        return std::nullopt;
    return InstalledApp{
        .bundle_id = std::move(*bundle_id),
        .name = plist_first_value(element, {"CFBundleDisplayName", "CFBundleName", "Path"}),
        .version = plist_first_value(element, {"CFBundleShortVersionString", "CFBundleVersion", "version"}),
    };
}

std::vector<InstalledApp> parse_installed_apps_plist(std::string_view text)
{
    auto start = text.find("<?xml");
    // Whatever was printed before the XML declaration is cut off. Without a declaration the text
    // is tried as it is.
    if (start != std::string_view::npos)
        text.remove_prefix(start);
    PlistHandle root = parse_plist(text);
    if (!root) {
        std::string cleaned = without_note_lines(text);
        if (cleaned.empty())
            return {};
        root = parse_plist(cleaned);
    }
    if (!root)
        return {};
    std::vector<InstalledApp> apps;
    // `root` has to outlive this loop, as the elements point into its tree.
    for (plist_t element : list_elements(root.get())) {
        if (auto app = installed_app_from_plist(element))
            apps.push_back(std::move(*app));
    }
    return apps;
}

std::optional<InstalledApp> parse_installed_app_line(std::string_view line)
{
    // quoted_row() needs the trimmed line, since white space after the closing quote would make it
    // refuse the row. token_row() gets the raw line and strips the name itself.
    std::string trimmed = trim_unicode(line);
    if (auto app = quoted_row(trimmed))
        return app;
    return token_row(line);
}

std::vector<InstalledApp> parse_installed_apps_text(std::string_view text)
{
    std::vector<InstalledApp> apps;
    while (!text.empty()) {
        // Blank lines and lines without a bundle id add nothing and do not stop the reading.
        if (auto app = parse_installed_app_line(take_line(text)))
            apps.push_back(std::move(*app));
    }
    return apps;
}

}  // namespace dravin
