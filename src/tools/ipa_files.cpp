#include "tools/ipa_files.h"

#include "common/unicode_text.h"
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
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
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

bool is_partial_name(std::string_view lowered)
{
    for (std::string_view ending : {".ipa.tmp", ".tmp", ".part", ".ipa.part", ".ipa.download"}) {
        if (lowered.ends_with(ending))
            return true;
    }
    return false;
}

bool holds_bundle(const fs::path& path, std::string_view bundle_id)
{
    auto info = read_ipa_metadata(path);
    return info.bundle_id && *info.bundle_id == bundle_id;
}

fs::file_time_type write_time_or_epoch(const fs::path& path)
{
    std::error_code error;
    auto time = fs::last_write_time(path, error);
    if (error)
        return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    return time;
}

std::optional<fs::path> first_ipa_with_bundle(const std::vector<fs::path>& ipas, std::string_view bundle_id)
{
    for (const auto& path : ipas) {
        if (holds_bundle(path, bundle_id))
            return path;
    }
    return std::nullopt;
}

bool ends_with_plain_end_record(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    auto size = static_cast<std::streamoff>(file.tellg());
    if (size < 22)
        return false;
    file.seekg(size - 22);
    std::array<char, 4> signature{};
    if (!file.read(signature.data(), signature.size()))
        return false;
    return signature == std::array<char, 4>{'P', 'K', 5, 6};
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
    if (!bundle_id.empty() && lowered.find(to_lower_ascii(bundle_id)) != std::string::npos)
        return true;
    return app_store_id && !app_store_id->empty() && lowered.find(*app_store_id) != std::string::npos;
}

std::optional<std::uint64_t> find_downloaded_ipa(const std::vector<fs::path>& folders, std::string_view bundle_id,
                                                 const std::optional<std::string>& app_store_id)
{
    std::optional<std::uint64_t> largest;
    for (const auto& folder : folders) {
        // A folder that cannot be listed counts for nothing.
        (void)for_each_entry_name(folder, [&](const std::string& name) {
            fs::path path = folder / name;
            std::error_code entry_error;
            if (!fs::is_regular_file(path, entry_error) || entry_error)
                return;
            if (!is_valid_utf8(name))
                return;
            std::string lowered = to_lower_ascii(name);
            bool named = ipa_name_matches(name, bundle_id, app_store_id);
            bool counts = (is_partial_name(lowered) && named) ||
                          (lowered.ends_with(".ipa") && (named || holds_bundle(path, bundle_id)));
            if (!counts)
                return;
            auto size = fs::file_size(path, entry_error);
            if (entry_error || size == 0)
                return;
            largest = std::max(largest.value_or(0), static_cast<std::uint64_t>(size));
        });
    }
    return largest;
}

Result<fs::path> locate_ipa_for_bundle(const fs::path& folder, std::string_view bundle_id,
                                       const std::optional<std::string>& app_store_id)
{
    auto listed = list_ipa_files(folder);
    if (!listed)
        return listed.error();
    std::vector<fs::path> ipas = std::move(*listed);
    std::vector<std::pair<fs::file_time_type, fs::path>> timed;
    for (auto& path : ipas)
        timed.emplace_back(write_time_or_epoch(path), std::move(path));
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::reverse(timed.begin(), timed.end());
    ipas.clear();
    for (auto& [time, path] : timed)
        ipas.push_back(std::move(path));

    if (app_store_id && !app_store_id->empty()) {
        for (const auto& path : ipas) {
            std::string name = path.filename().native();
            if (is_valid_utf8(name) && ipa_name_matches(name, bundle_id, app_store_id) && holds_bundle(path, bundle_id))
                return path;
        }
    }
    if (auto found = first_ipa_with_bundle(ipas, bundle_id))
        return *found;
    return fail("ipatool не создал IPA для " + std::string(bundle_id));
}

std::optional<fs::path> find_reusable_ipa(const fs::path& folder, std::string_view bundle_id,
                                          const std::optional<std::string>& app_store_id)
{
    auto found = locate_ipa_for_bundle(folder, bundle_id, app_store_id);
    if (!found || !holds_bundle(*found, bundle_id) || !ends_with_plain_end_record(*found) ||
        !ipa_holds_licence(*found))
        return std::nullopt;
    return *found;
}

std::string client_download_prefix(std::string_view bundle_id, const std::optional<std::string>& app_store_id)
{
    // The download is asked by the same identifier (ipatool_download_args).
    return (is_numeric_app_store_id(app_store_id) ? *app_store_id : std::string(bundle_id)) + "_";
}

void remove_unfinished_downloads(const fs::path& folder, std::string_view prefix)
{
    std::vector<fs::path> unfinished;
    (void)for_each_entry_name(folder, [&](const std::string& name) {
        if (!name.starts_with(prefix))
            return;
        fs::path path = folder / name;
        std::error_code error;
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
