/*
 * Checks a folder of site source files and, when every check passes, gives back the files to
 * publish together with the paths of the releases. JSON is read twice, by a strict reader and by
 * the program's own reader, and most later checks run on the value the program would see. The
 * catalogue goes first, each item with its info record, then the update manifest, then the
 * releases, which need the update the manifest announces. The first failure ends the work with a
 * text that names the file and the place in it.
 */
#include "vendor/site_source.h"

#include "catalog/catalog_loading.h"
#include "catalog/self_update_check.h"
#include "catalog/vendor_client.h"
#include "common/atomic_file.h"
#include "common/json_document.h"
#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "platform/linux/core/release_trailer.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <set>
#include <system_error>

namespace dravin::vendor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The strict reader keeps a repeated key, which the program's view would silently collapse to
// its last value: the vendor meant one of them, and nobody can tell which.
std::optional<std::string> repeated_key(const JsonNode& node)
{
    // Keys are compared only within one object, so two entries of a list may both have "version".
    // For {"id": 1, "id": 2} the place reported is that of the second member.
    if (node.is_object()) {
        std::set<std::string_view> seen;
        for (const auto& member : node.members) {
            if (!seen.insert(member.first).second) {
                return "line " + std::to_string(member.second.position.line) + ", column " +
                       std::to_string(member.second.position.column) + ": the key " + in_quotes(member.first) +
                       " appears twice";
            }
        }
    }
    // A node's own keys come first, then its children in depth; the first repeat found ends the
    // search.
    for (const auto& item : node.items) {
        if (auto found = repeated_key(item))
            return found;
    }
    for (const auto& member : node.members) {
        if (auto found = repeated_key(member.second))
            return found;
    }
    return std::nullopt;
}

// The file's text and the value the program will see when the site answers it.
struct ReadFile {
    // Published unchanged, so the checks on `value` never alter the layout or the wording of the
    // file.
    std::string bytes;
    json value;
};

// Every failure text begins with `name`, so callers pass it on as it is. The search for repeated
// keys needs the strict tree, because `value` no longer shows them.
Result<ReadFile> read_json_file(const fs::path& source_dir, const std::string& name)
{
    auto bytes = read_whole_file(source_dir / name);
    if (!bytes)
        return fail(name + ": cannot read it: " + bytes.error_text());
    auto document = parse_json_document(*bytes);
    if (!document)
        return fail(name + ": " + document.error_text());
    if (auto repeated = repeated_key(*document))
        return fail(name + ": " + *repeated);
    auto value = read_vendor_json(*bytes);
    if (!value)
        return fail(name + ": " + value.error_text());
    return ReadFile{std::move(*bytes), std::move(*value)};
}

// Null pointer when the key is missing; a key that holds JSON null gives a pointer to that null,
// so callers can tell the two apart. The pointer lives only as long as `object`.
const json* member(const json& object, const char* key)
{
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool has_text(const json& object, const char* key)
{
    // The type is tested before get_ref, which throws on a value that isn't a string. Missing,
    // null, a number and blank text all count as no text.
    const json* value = member(object, key);
    return value && value->is_string() && !is_blank(value->get_ref<const std::string&>());
}

// The title the page shows: `title`, else `name`; a present `title` is the one read.
bool has_title(const json& object)
{
    // A present but blank or null `title` therefore fails even beside a good `name`.
    if (member(object, "title"))
        return has_text(object, "title");
    return has_text(object, "name");
}

// A member that the program reads only as a text is ignored when it is anything else. Null
// says "none" on purpose (an entry's null icon is no icon), so it stays allowed.
std::optional<std::string> wrong_text_member(const json& object, std::initializer_list<const char*> keys)
{
    // Missing keys pass too. {"version": 17} gives "version" is not a text; only the first wrong
    // key in the order of `keys` is named.
    for (const char* key : keys) {
        const json* value = member(object, key);
        if (value && !value->is_string() && !value->is_null())
            return in_quotes(key) + " is not a text";
    }
    return std::nullopt;
}

// Counts from zero, as the indexes do: apps[2] ("notes"), or apps[2] while the id isn't known yet.
std::string item_label(std::size_t index, const std::optional<std::string>& id)
{
    return "apps[" + std::to_string(index) + "]" + (id ? " (" + in_quotes(*id) + ")" : "");
}

Result<void> check_versions(const std::string& file, const VersionEntries& versions)
{
    // An empty list passes here.
    for (std::size_t j = 0; j < versions.size(); ++j) {
        const json& entry = versions[j];
        std::string label = file + ": versions[" + std::to_string(j) + "]";
        if (!entry.is_object())
            return fail(label + " is not an object");
        if (!has_text(entry, "version"))
            return fail(label + " has no version");
        // Reading by [] on a const object needs the key to be there, which has_text has just
        // established. Later failures then name the version as well as the index.
        label += " (" + in_quotes(entry["version"].get<std::string>()) + ")";
        // The App Store client is asked for an entry by its bundle id: without one the program
        // refuses to install it.
        if (!has_text(entry, "bundle_id"))
            return fail(label + " has no bundle_id");
        if (auto wrong = wrong_text_member(entry, {"app_store_id", "min_ios", "title", "label", "description",
                                                   "icon_url", "external_version_id", "externalVersionId"}))
            return fail(label + ": " + *wrong);
    }
    return {};
}

// One application: its catalogue item and its info.php record, checked together, as the
// catalogue load fills the one from the other.
Result<SiteFile> check_application(const fs::path& source_dir, const json& item, const std::string& label,
                                   const std::string& id)
{
    if (!has_title(item))
        return fail("main.json: " + label + " has no title");
    if (auto wrong = wrong_text_member(item, {"version", "min_ios"}))
        return fail("main.json: " + label + ": " + *wrong);

    // The id becomes part of a path, so the caller must have passed it through is_safe_app_id
    // first; a slash in it could lead out of info/.
    std::string file = "info/" + id + ".json";
    auto read = read_json_file(source_dir, file);
    if (!read)
        return read.error();
    // The checks below look at the record taken out of the file, while the file's bytes are
    // published whole.
    json record = catalog_record_of(read->value);
    if (!record.is_object())
        return fail(file + ": the record is not an object");
    if (!has_title(record))
        return fail(file + " has no title");
    if (auto wrong = wrong_text_member(record, {"version", "icon_url"}))
        return fail(file + ": " + *wrong);
    auto versions = catalog_versions_of(record);
    if (!versions)
        return fail(file + ": " + versions.error_text());
    // Every entry has a version, so an item without one of its own gets the latest entry's.
    if (auto checked = check_versions(file, versions->versions); !checked)
        return checked.error();
    // The record keeps its .json name, unlike main.json and ota.json, which are published as .php.
    return SiteFile{file, std::move(read->bytes)};
}

Result<std::vector<SiteFile>> check_catalogue(const fs::path& source_dir)
{
    auto read = read_json_file(source_dir, "main.json");
    if (!read)
        return read.error();
    // Only the failure is used here; the loop below walks the whole list of the catalogue and
    // checks each item itself.
    if (auto items = active_catalog_items(read->value); !items)
        return fail("main.json: " + items.error_text());

    std::vector<SiteFile> files{{"main.php", std::move(read->bytes)}};
    // Maps each id to its index: first to name the earlier item when an id repeats, then to match
    // the files found in info/.
    std::map<std::string, std::size_t> ids;
    const json& list = catalog_list_of(read->value);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& item = list[i];
        if (!item.is_object())
            return fail("main.json: " + item_label(i, std::nullopt) + " is not an object");
        auto id = catalog_item_id(item);
        if (!id)
            return fail("main.json: " + item_label(i, std::nullopt) + " has no id (a text or a whole number)");
        std::string label = item_label(i, id);
        if (!is_safe_app_id(*id))
            return fail("main.json: " + label +
                        ": the id is not a safe file name (ASCII letters, digits, \".\", \"_\" and \"-\", "
                        "at most 128, not beginning with \".\")");
        // emplace leaves an existing entry alone, so `earlier` still holds the first index: with
        // "notes" at 0 and 3, the text says that apps[3] repeats apps[0].
        if (auto [earlier, added] = ids.emplace(*id, i); !added)
            return fail("main.json: " + label + ": the id repeats apps[" + std::to_string(earlier->second) + "]");
        auto info = check_application(source_dir, item, label, *id);
        if (!info)
            return info.error();
        files.push_back(std::move(*info));
    }

    // A record nobody lists would still be answered by info.php.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(source_dir / "info", error)) {
        std::string name = entry.path().filename().string();
        // The stem drops only the last extension, so "a.b.json" belongs to the id "a.b". A listed
        // id with another extension, such as "notes.txt", is refused as well.
        std::string stem = entry.path().stem().string();
        if (entry.path().extension() != ".json" || !ids.contains(stem))
            return fail("info/" + name + ": no application of main.json has the id " + in_quotes(stem));
    }
    return files;
}

// The manifest's file for publishing, and its parsed update, which check_releases compares with
// the signed versions.
struct Manifest {
    SiteFile file;
    UpdateCheckResult update;
};

Result<Manifest> check_manifest(const fs::path& source_dir)
{
    auto read = read_json_file(source_dir, "ota.json");
    if (!read)
        return read.error();
    const json& manifest = read->value;
    if (!manifest.is_object())
        return fail("ota.json is not an object: the program would see no update in it");
    if (auto wrong = wrong_text_member(manifest, {"version", "build", "download_url", "notes"}))
        return fail("ota.json: " + *wrong);
    // A flag may be missing, but null is refused here, unlike in the text members above.
    for (const char* key : {"has_update", "mandatory"}) {
        const json* flag = member(manifest, key);
        if (flag && !flag->is_boolean())
            return fail("ota.json: " + in_quotes(key) + " must be true or false");
    }
    UpdateCheckResult update = parse_update_info(manifest);
    // Without an announced update the version and the address may be missing. With one, the
    // version is tested again because wrong_text_member lets null and blank text through.
    if (update.has_update) {
        if (!update.version || is_blank(*update.version))
            return fail("ota.json announces an update without its version");
        if (!update.download_url || !update.download_url->starts_with("https://"))
            return fail("ota.json announces an update without an https download_url");
    }
    return Manifest{{"ota.php", std::move(read->bytes)}, std::move(update)};
}

// The version a release is signed for; none when it carries no trailer.
std::optional<std::string> signed_version(const fs::path& file)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. A file
    // that can't be opened gives the same answer as one without a trailer.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<ReleaseTrailer> trailer;
    // Type and size are taken from the open descriptor, so they describe the very file the trailer
    // is read from. The trailer must be read before the close below.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        trailer = read_release_trailer(fd, static_cast<std::uint64_t>(status.st_size));
    ::close(fd);
    if (!trailer)
        return std::nullopt;
    return trailer->version;
}

// Every release is signed (the program refuses any other), and the one the manifest points at
// is signed for the version it announces.
Result<std::vector<fs::path>> check_releases(const fs::path& source_dir, const UpdateCheckResult& update)
{
    std::vector<fs::path> releases;
    fs::path folder = source_dir / "releases";
    std::error_code error;
    // A site without a releases folder is valid and gives an empty list.
    if (!fs::exists(folder, error))
        return releases;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        // is_regular_file follows a link to its target, so links need a test of their own.
        // Subfolders and names beginning with a dot are refused too.
        if (!entry.is_regular_file() || entry.is_symlink() || !is_safe_app_id(name))
            return fail("releases/" + name + ": only plain files with a safe name are published");
        auto version = signed_version(entry.path());
        if (!version)
            return fail("releases/" + name + " carries no release signature; sign it with dravin-release");
        // The whole last part of the address must match: one ending in "/releases/tool-2.0"
        // announces the file tool-2.0. Other releases may be signed for any version, so older ones
        // can stay beside it.
        bool announced = update.has_update && update.download_url && update.download_url->ends_with("/releases/" + name);
        if (announced && *version != update.version)
            return fail("releases/" + name + " is signed for version " + in_quotes(*version) + ", but ota.json announces " +
                        in_quotes(update.version.value_or("")));
        releases.push_back(entry.path());
    }
    // When the folder can't be opened, the iterator starts at its end and the loop runs zero
    // times; without this test that would look like an empty folder.
    if (error)
        return fail("releases: cannot list it: " + error.message());
    // Directory order is unspecified; sorting gives the same list for the same files.
    std::sort(releases.begin(), releases.end());
    return releases;
}

}  // namespace

// Serves for release file names as well as ids. "notes-2.1" passes; "", "..", ".notes" and "a/b"
// don't.
bool is_safe_app_id(std::string_view id)
{
    if (id.empty() || id.size() > 128 || id.front() == '.')
        return false;
    // Spelled-out ranges keep the answer independent of the locale and refuse every byte outside
    // ASCII.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

Result<SiteSource> read_site_source(const fs::path& source_dir)
{
    auto catalogue = check_catalogue(source_dir);
    if (!catalogue)
        return catalogue.error();
    auto manifest = check_manifest(source_dir);
    if (!manifest)
        return manifest.error();
    // Runs after check_manifest, which has made sure that an announced update has both a version
    // and an address.
    auto releases = check_releases(source_dir, manifest->update);
    if (!releases)
        return releases.error();
    // The files end up as main.php, the info records in catalogue order, then ota.php last.
    SiteSource source{std::move(*catalogue), std::move(*releases)};
    source.files.push_back(std::move(manifest->file));
    return source;
}

}  // namespace dravin::vendor
