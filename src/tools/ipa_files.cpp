/*
 * Lists folders, decides which files belong to an application, and picks, measures or removes
 * them. Two walks do the matching. ipas_of_bundle orders complete IPAs by preference and demands
 * the bundle id from the file's own metadata; locate_ipa_for_bundle and find_reusable_ipa choose
 * from its result. for_each_application_file also accepts a file by name alone and reports partial
 * ones, which suits the size and listing queries. No state is held between calls, so each answer
 * reflects the folder as it was during that walk.
 */
#include "tools/ipa_files.h"

#include "common/unicode_text.h"
#include "common/version_rules.h"
#include "tools/ipa_metadata.h"
#include "tools/ipatool_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// A leading dot does not start an extension, so a file called just ".ipa" is refused, and
// "a.ipa.tmp" has the extension "tmp".
bool has_ipa_extension(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    return to_lower_ascii(std::string_view(name).substr(dot + 1)) == "ipa";
}

// A read that keeps failing at the same place would never end the listing.
constexpr int entry_read_attempts = 8;

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Hands every entry name of the folder to `take`, in listing order. An entry that cannot be
// read is skipped and the listing goes on past it; the failure text is the system's, for a
// folder that cannot be opened.
Result<void> for_each_entry_name(const fs::path& folder, const std::function<void(const std::string&)>& take)
{
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
    if (!directory)
        return fail(os_error_text(errno));
    int failures = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            // Counts failures in a row, since a successful read resets the counter. At the eighth
            // the walk stops, and the names handed over so far still count as a successful
            // listing.
            if (errno == 0 || ++failures >= entry_read_attempts)
                break;
            continue;
        }
        failures = 0;
        std::string name(entry->d_name);
        if (name != "." && name != "..")
            take(name);
    }
    return {};
}

// Expects a lower-cased name. Any ".tmp" or ".part" file passes, so the caller also requires the
// name to match the application; a bare ".download" does not pass.
bool is_partial_name(std::string_view lowered)
{
    for (std::string_view ending : {".ipa.tmp", ".tmp", ".part", ".ipa.part", ".ipa.download"}) {
        if (lowered.ends_with(ending))
            return true;
    }
    return false;
}

// Compares the bundle id exactly, case included, unlike ipa_name_matches. A file whose metadata
// yields no bundle id does not match.
bool holds_bundle(const fs::path& path, std::string_view bundle_id)
{
    auto info = read_ipa_metadata(path);
    return info.bundle_id && *info.bundle_id == bundle_id;
}

fs::file_time_type write_time_or_epoch(const fs::path& path)
{
    std::error_code error;
    auto time = fs::last_write_time(path, error);
    // An unreadable time counts as 1970, which puts the file behind those with later dates. The
    // value is converted from the system clock because the file clock's own epoch differs between
    // libraries.
    if (error)
        return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    return time;
}

bool ends_with_plain_end_record(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    auto size = static_cast<std::streamoff>(file.tellg());
    // A ZIP end record without a comment takes 22 bytes, so a shorter file cannot hold one. A
    // failed tellg gives -1 and is refused here as well.
    if (size < 22)
        return false;
    file.seekg(size - 22);
    std::array<char, 4> signature{};
    if (!file.read(signature.data(), signature.size()))
        return false;
    return signature == std::array<char, 4>{'P', 'K', 5, 6};
}

enum class FirstOnly { Yes, No };

// The folder's IPAs whose Info.plist holds the bundle id, in the order of preference: newest
// first, and when an App Store id is given the files named after the app before the others.
// With FirstOnly::Yes the walk stops at the first.
Result<std::vector<fs::path>> ipas_of_bundle(const fs::path& folder, std::string_view bundle_id,
                                             const std::optional<std::string>& app_store_id, FirstOnly first_only)
{
    auto listed = list_ipa_files(folder);
    if (!listed)
        return listed.error();
    std::vector<std::pair<fs::file_time_type, fs::path>> timed;
    // Each time is read once before sorting, so a file written to meanwhile cannot make the
    // comparisons contradict each other.
    for (auto& path : *listed)
        timed.emplace_back(write_time_or_epoch(path), std::move(path));
    // Sorting upwards and then reversing also reverses ties: with a and b at time 5 and c at time
    // 9, listed a, b, c, the order becomes c, b, a. A stable downward sort would give c, a, b.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::reverse(timed.begin(), timed.end());
    std::vector<fs::path> ipas;
    for (auto& [time, path] : timed)
        ipas.push_back(std::move(path));

    std::vector<fs::path> found;
    std::vector<bool> taken(ipas.size(), false);
    // Answers whether the walk should stop. The taken marks keep the second pass from adding a
    // file twice.
    auto take = [&](std::size_t index) {
        taken[index] = true;
        found.push_back(ipas[index]);
        return first_only == FirstOnly::Yes;
    };
    if (app_store_id && !app_store_id->empty()) {
        for (std::size_t index = 0; index < ipas.size(); ++index) {
            std::string name = ipas[index].filename().native();
            // The name is tested first because holds_bundle has to read the file. take comes last
            // in the chain, so it runs only for a confirmed file. A name that is not valid UTF-8
            // is left to the second pass, which does not look at names.
            if (is_valid_utf8(name) && ipa_name_matches(name, bundle_id, app_store_id) &&
                holds_bundle(ipas[index], bundle_id) && take(index))
                return found;
        }
    }
    for (std::size_t index = 0; index < ipas.size(); ++index) {
        if (!taken[index] && holds_bundle(ipas[index], bundle_id) && take(index))
            return found;
    }
    return found;
}

}  // namespace

Result<std::vector<fs::path>> list_ipa_files(const fs::path& folder)
{
    std::vector<fs::path> ipas;
    auto listed = for_each_entry_name(folder, [&](const std::string& name) {
        if (has_ipa_extension(name))
            ipas.push_back(folder / name);
    });
    if (!listed)
        return listed.error();
    return ipas;
}

bool ipa_name_matches(std::string_view file_name, std::string_view bundle_id,
                      const std::optional<std::string>& app_store_id)
{
    std::string lowered = to_lower_ascii(file_name);
    // An empty bundle id would be found in every name, hence the guard. This is a plain substring
    // test, so "com.a.app" also matches a file of "com.a.app2"; ipas_of_bundle therefore confirms
    // a match with the metadata.
    if (!bundle_id.empty() && lowered.find(to_lower_ascii(bundle_id)) != std::string::npos)
        return true;
    return app_store_id && !app_store_id->empty() && lowered.find(*app_store_id) != std::string::npos;
}

namespace {

// Hands every file of the application in the folders to `take` with its lower-cased name and
// whether it is a partial file; a folder that cannot be listed counts for nothing.
void for_each_application_file(const std::vector<fs::path>& folders, std::string_view bundle_id,
                               const std::optional<std::string>& app_store_id,
                               const std::function<void(const fs::path&, bool partial)>& take)
{
    for (const auto& folder : folders) {
        (void)for_each_entry_name(folder, [&](const std::string& name) {
            fs::path path = folder / name;
            std::error_code entry_error;
            if (!fs::is_regular_file(path, entry_error) || entry_error)
                return;
            if (!is_valid_utf8(name))
                return;
            std::string lowered = to_lower_ascii(name);
            bool named = ipa_name_matches(name, bundle_id, app_store_id);
            // A partial file can qualify by name only. For a complete one the name is tried first,
            // which saves reading the metadata when it already matches.
            if (is_partial_name(lowered) && named)
                take(path, true);
            else if (lowered.ends_with(".ipa") && (named || holds_bundle(path, bundle_id)))
                take(path, false);
        });
    }
}

}  // namespace

std::optional<std::uint64_t> find_downloaded_ipa(const std::vector<fs::path>& folders, std::string_view bundle_id,
                                                 const std::optional<std::string>& app_store_id,
                                                 const std::vector<fs::path>& passed_over)
{
    std::optional<std::uint64_t> largest;
    for_each_application_file(folders, bundle_id, app_store_id, [&](const fs::path& path, bool partial) {
        // Partial files count even when listed in passed_over. Paths are compared as written, so
        // the entries must be built from the same folder spelling, as those from downloaded_ipas
        // are when given the same folders.
        if (!partial && std::find(passed_over.begin(), passed_over.end(), path) != passed_over.end())
            return;
        std::error_code error;
        auto size = fs::file_size(path, error);
        // Empty files are skipped, so the answer is none rather than 0 while nothing has been
        // written.
        if (error || size == 0)
            return;
        largest = std::max(largest.value_or(0), static_cast<std::uint64_t>(size));
    });
    return largest;
}

std::vector<fs::path> downloaded_ipas(const std::vector<fs::path>& folders, std::string_view bundle_id,
                                      const std::optional<std::string>& app_store_id)
{
    std::vector<fs::path> complete;
    for_each_application_file(folders, bundle_id, app_store_id, [&](const fs::path& path, bool partial) {
        if (!partial)
            complete.push_back(path);
    });
    return complete;
}

Result<fs::path> locate_ipa_for_bundle(const fs::path& folder, std::string_view bundle_id,
                                       const std::optional<std::string>& app_store_id)
{
    auto found = ipas_of_bundle(folder, bundle_id, app_store_id, FirstOnly::Yes);
    if (!found)
        return found.error();
    // An empty list means the folder was readable but held no match; a folder that could not be
    // listed has already returned the system's text. Completeness is not checked here, unlike in
    // find_reusable_ipa.
    if (found->empty())
        return fail("ipatool не создал IPA для " + std::string(bundle_id));
    return found->front();
}

std::optional<fs::path> find_reusable_ipa(const fs::path& folder, std::string_view bundle_id,
                                          const std::optional<std::string>& app_store_id,
                                          const std::optional<std::string>& wanted_version, const IpaFilter& may_serve)
{
    auto complete = [](const fs::path& path) { return ends_with_plain_end_record(path) && ipa_holds_licence(path); };
    // One candidate is enough only when neither a version nor a filter can reject it; otherwise
    // the later ones are needed too.
    auto found = ipas_of_bundle(folder, bundle_id, app_store_id, wanted_version || may_serve ? FirstOnly::No : FirstOnly::Yes);
    if (!found)
        return std::nullopt;
    for (const auto& path : *found) {
        if (may_serve && !may_serve(path))
            continue;
        // Without a version only the newest file may serve; it is downloaded again when cut.
        if (!wanted_version)
            return holds_bundle(path, bundle_id) && complete(path) ? std::optional<fs::path>(path) : std::nullopt;
        // With a version, an unsuitable file only moves the search on. For a wanted "4.2" and the
        // files 4.3, a cut 4.2.0 and an older complete 4.2, the last is returned.
        auto version = read_ipa_metadata(path).version;
        if (version && same_version(*version, *wanted_version) && complete(path))
            return path;
    }
    return std::nullopt;
}

bool same_version(std::string_view a, std::string_view b)
{
    std::string left = trim_unicode(a);
    std::string right = trim_unicode(b);
    // Equal texts need no digits, so "beta" matches "beta", but two blank texts do not match.
    if (left == right)
        return !left.empty();
    // "4.2" names the same release as "4.2.0"; texts without digits would all compare equal.
    auto has_digit = [](const std::string& text) { return text.find_first_of("0123456789") != std::string::npos; };
    return has_digit(left) && has_digit(right) && compare_versions(left, right) == std::strong_ordering::equal;
}

// The closing underscore keeps id 123 from also covering files that begin with "1234_".
std::string client_download_prefix(std::string_view bundle_id, const std::optional<std::string>& app_store_id)
{
    // The download is asked by the same identifier (ipatool_download_args).
    return (is_numeric_app_store_id(app_store_id) ? *app_store_id : std::string(bundle_id)) + "_";
}

// An empty prefix would match every name; client_download_prefix never gives one. A file still
// being written under the prefix can meet the same tests, so call this when no such download is
// running.
void remove_unfinished_downloads(const fs::path& folder, std::string_view prefix)
{
    // Paths are gathered first and removed after the walk, so the folder does not change while
    // readdir is going through it.
    std::vector<fs::path> unfinished;
    (void)for_each_entry_name(folder, [&](const std::string& name) {
        if (!name.starts_with(prefix))
            return;
        fs::path path = folder / name;
        std::error_code error;
        // symlink_status does not follow links, so a symbolic link is left alone whatever it
        // points to.
        if (!fs::is_regular_file(fs::symlink_status(path, error)))
            return;
        if (name.ends_with(".ipa.tmp") || (name.ends_with(".ipa") && !ipa_holds_licence(path)))
            unfinished.push_back(std::move(path));
    });
    for (const auto& path : unfinished) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

}  // namespace dravin
