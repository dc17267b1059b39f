/*
 * Lists, measures, clears and deletes the IPAs at the top level of the downloads folder. Each
 * command goes through cache_folder, which keeps a refused setting apart from a folder that is not
 * there: listing and measuring take an absent folder as empty, while clearing and deleting fail.
 * Two filters decide what counts. The listing shows files whose extension is ipa, while measuring
 * and clearing share a wider test that also takes .ipa.tmp, so the size shown covers the same
 * kinds of files that clearing removes.
 */
#include "jobs/ipa_cache.h"

#include "common/time_stamp.h"
#include "common/unicode_text.h"
#include "jobs/downloads_folder.h"
#include "shell/app_data_folder.h"
#include "shell/settings_file.h"
#include "tools/device_parsers.h"
#include "tools/device_queries.h"
#include "tools/ipa_metadata.h"

#include <algorithm>

namespace dravin {
namespace {

namespace fs = std::filesystem;

// A regular file with links followed: a link to a file counts, a link to a folder or to
// nothing does not. Deleting such an entry removes the link, never what it points to.
bool is_cached_file(const fs::directory_entry& entry)
{
    std::error_code error;
    // An entry that can't be examined answers false here and is passed over instead of failing the
    // command.
    return entry.is_regular_file(error);
}

bool has_ipa_extension(const fs::path& name)
{
    // "The extension" as the listing sees it: after the last dot, none for ".ipa" alone.
    std::string text = name.string();
    auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    // "App.IPA" passes; "App.ipa.tmp" does not, as its extension is "tmp".
    return to_lower_ascii(text.substr(dot + 1)) == "ipa";
}

// A missing folder is not yet an error at this stage: the path travels with the flag, and each
// command chooses its own answer.
struct Folder {
    fs::path path;
    bool exists = false;
};

// The downloads folder of the settings and whether it is there.
Result<Folder> cache_folder(Services& services)
{
    auto settings = load_settings_without_key(services);
    if (!settings)
        return settings.error();
    auto folder = downloads_folder(*settings);
    if (!folder)
        return folder.error();
    std::error_code error;
    bool exists = fs::exists(fs::status(*folder, error));
    return Folder{.path = *folder, .exists = exists};
}

std::string missing_folder_text(const fs::path& folder) { return "Папка кэша IPA не найдена: " + path_text(folder); }

// Collects the entries before anything is done with them, so clear_cache does not delete from a
// folder that an iterator is still walking.
Result<std::vector<fs::directory_entry>> top_level(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return fail(os_error_text(error.value()));
    std::vector<fs::directory_entry> listing;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        listing.push_back(*entries);
    }
    return listing;
}

// A file whose time can't be read gets 0, which puts it at the end of the listing, after files
// with a known time.
std::uint64_t modified_seconds(const fs::directory_entry& entry)
{
    std::error_code error;
    auto written = entry.last_write_time(error);
    if (error)
        return 0;
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is turned into Unix seconds.
    return unix_seconds(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
}

// No value means the answer is not known, which stays distinct from a known incompatibility.
std::optional<bool> compatible(const std::optional<std::string>& device_ios, const std::optional<std::string>& minimum)
{
    switch (version_compatibility(device_ios, minimum)) {
    case DeviceCompatibility::Compatible:
        return true;
    case DeviceCompatibility::Incompatible:
        return false;
    case DeviceCompatibility::Unknown:
        break;
    }
    return std::nullopt;
}

Result<std::vector<CachedIpa>> read_cache_listing(const fs::path& folder, const std::optional<std::string>& device_ios)
{
    auto listing = top_level(folder);
    if (!listing)
        return listing.error();
    std::vector<CachedIpa> cached;
    for (const auto& entry : *listing) {
        // The cheap tests come first, so metadata is read only from files that will be listed.
        if (!is_cached_file(entry) || !has_ipa_extension(entry.path().filename()))
            continue;
        std::error_code error;
        // On failure file_size answers the largest number its type holds, so the entry below takes
        // 0 in that case.
        auto size = entry.file_size(error);
        IpaInfo info = read_ipa_metadata(entry.path());
        cached.push_back(CachedIpa{
            .filename = path_text(entry.path().filename()),
            .path = path_text(folder / entry.path().filename()),
            .bundle_id = info.bundle_id,
            .name = info.name,
            .version = info.version,
            .size = error ? 0 : size,
            .modified_at = modified_seconds(entry),
            .device_compatible = compatible(device_ios, info.minimum_ios),
        });
    }
    // Newest first, with files of the same second left in folder order: times 100, 300, 100 become
    // 300, 100, 100.
    std::stable_sort(cached.begin(), cached.end(),
                     [](const CachedIpa& a, const CachedIpa& b) { return a.modified_at > b.modified_at; });
    return cached;
}

}  // namespace

bool is_ipa_file(const fs::directory_entry& entry)
{
    if (!is_cached_file(entry))
        return false;
    std::string name = entry.path().filename().string();
    // A name that is not valid UTF-8 is neither counted in the size nor removed by clearing.
    if (!is_valid_utf8(name))
        return false;
    std::string lowered = to_lower_ascii(name);
    return lowered.ends_with(".ipa") || lowered.ends_with(".ipa.tmp");
}

std::uint64_t folder_size_bytes(const std::vector<fs::directory_entry>& listing)
{
    std::uint64_t total = 0;
    for (const auto& entry : listing) {
        if (!is_ipa_file(entry))
            continue;
        std::error_code error;
        auto size = entry.file_size(error);
        // Adding the failure value of file_size would wrap the total, so an unreadable file adds
        // nothing.
        if (!error)
            total += size;
    }
    return total;
}

// The name is later joined to the cache folder, so it has to be a single component: "App.ipa"
// passes, while "../App.ipa" is refused for its slash.
bool is_bare_ipa_name(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return false;
    // Bytes are read as unsigned because a signed char would make those of non-ASCII letters
    // negative, and the test for control characters would refuse them.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    // "C:App.ipa" names a file on another drive on Windows; refused everywhere alike.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    return to_lower_ascii(name).ends_with(".ipa");
}

boost::asio::awaitable<Result<std::vector<CachedIpa>>> list_cached_ipas(Services& services)
{
    auto locate = [&services] { return cache_folder(services); };
    auto folder = co_await on_blocking_pool(services, locate);
    if (!folder)
        co_return folder.error();
    // Answered before the device is asked for, so an absent folder costs no device query.
    if (!folder->exists)
        co_return std::vector<CachedIpa>{};
    // Without a connected device this stays empty and the files are listed all the same.
    std::optional<std::string> device_ios;
    if (auto device = co_await find_connected_device(services))
        device_ios = device->product_version;
    auto path = folder->path;
    // The lambda holds its own copies, so the pool thread does not depend on this coroutine's
    // locals.
    auto read = [path, device_ios] { return read_cache_listing(path, device_ios); };
    co_return co_await on_blocking_pool(services, read);
}

// Unlike the listing, this does all its disk work on the calling thread.
Result<std::uint64_t> get_cache_size(Services& services)
{
    auto folder = cache_folder(services);
    if (!folder)
        return folder.error();
    if (!folder->exists)
        return std::uint64_t{0};
    auto listing = top_level(folder->path);
    if (!listing)
        return listing.error();
    return folder_size_bytes(*listing);
}

Result<void> clear_cache(Services& services)
{
    auto folder = cache_folder(services);
    if (!folder)
        return folder.error();
    // Nothing was removed: the page must not say the cache was cleared.
    if (!folder->exists)
        return fail(missing_folder_text(folder->path));
    auto listing = top_level(folder->path);
    if (!listing)
        return listing.error();
    for (const auto& entry : *listing) {
        if (!is_ipa_file(entry))
            continue;
        std::error_code error;
        // A file that vanished since the listing was taken is no error, since remove then only
        // answers false. A real error stops the loop, and the files removed before it stay
        // removed.
        fs::remove(entry.path(), error);
        if (error)
            return fail(os_error_text(error.value()));
    }
    return {};
}

Result<void> delete_cached_ipa(Services& services, const CachedIpaInput& input)
{
    // The check, the path and the messages below all use the trimmed name.
    std::string name = trim_unicode(input.filename);
    if (!is_bare_ipa_name(name))
        return fail(bad_ipa_name_text);
    auto folder = cache_folder(services);
    if (!folder)
        return folder.error();
    // A file the page listed but that is not there (gone, or the list was of another folder)
    // was not deleted by this call, and the answer says so.
    if (!folder->exists)
        return fail(missing_folder_text(folder->path));
    std::error_code error;
    fs::directory_entry entry(folder->path / name, error);
    // The error of building the entry needs no test of its own, because an entry that could not be
    // read is not a regular file.
    if (!is_cached_file(entry))
        return fail(not_in_cache_text(name));
    bool removed = fs::remove(entry.path(), error);
    if (error)
        return fail("Не удалось удалить IPA: " + os_error_text(error.value()));
    // The file can disappear between the check above and the removal; that gets the same answer as
    // one that was never there.
    if (!removed)
        return fail(not_in_cache_text(name));
    return {};
}

}  // namespace dravin
