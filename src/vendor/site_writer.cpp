/*
 * Builds the complete site in a hidden folder next to the target, then puts it in place: by a
 * plain rename when the target does not exist yet, by swapping the two names when it does.
 * write_site settles the path, turns away a folder that does not look like a site and makes the
 * parent folder before fill copies anything. When fill or the last step fails, the new folder is
 * removed and the old site stays as it was.
 */
#include "vendor/site_writer.h"

#include "common/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <system_error>

namespace dravin::vendor {
namespace {

namespace fs = std::filesystem;

std::string error_text(const std::error_code& error) { return os_error_text(error.value()); }

// A folder beside the site, so that the last step is a rename inside one file system.
fs::path sibling(const fs::path& site_dir, const char* role)
{
    // The random number keeps runs apart from each other: /srv/site with role "new" gives a name
    // like /srv/.site.new-123456.
    std::random_device random;
    return site_dir.parent_path() / ("." + site_dir.filename().string() + "." + role + "-" + std::to_string(random()));
}

Result<void> make_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(folder.string() + ": " + error_text(error));
    // The server's workers read the site under their own user.
    fs::permissions(folder, fs::perms(0755), error);
    return {};
}

Result<void> fill(const SiteSource& source, const fs::path& folder)
{
    // The folders come first because copy_file below does not create a missing releases folder.
    for (const char* sub : {"", "info", "releases"}) {
        if (auto made = make_folder(folder / sub); !made)
            return made;
    }
    for (const auto& file : source.files) {
        if (auto written = write_file_atomically(folder / file.name, file.bytes); !written)
            return fail(file.name + ": " + written.error_text());
    }
    for (const auto& release : source.releases) {
        std::error_code error;
        fs::path target = folder / "releases" / release.filename();
        // Without an overwrite option copy_file fails on an existing target, so two releases with
        // the same file name end the build.
        fs::copy_file(release, target, error);
        if (!error)
            fs::permissions(target, fs::perms(0644), error);
        if (error)
            return fail("releases/" + release.filename().string() + ": " + error_text(error));
    }
    return {};
}

Result<void> refuse_foreign_folder(const fs::path& site_dir)
{
    std::error_code error;
    if (!fs::exists(site_dir, error))
        return {};
    if (!fs::is_directory(site_dir, error))
        return fail(site_dir.string() + " is not a folder");
    // An empty folder passes and is later swapped out like an old site.
    if (!fs::is_empty(site_dir, error) && !fs::exists(site_dir / "main.php", error))
        return fail(site_dir.string() + " holds something other than a site; it is left alone");
    return {};
}

}  // namespace

Result<void> write_site(const SiteSource& source, const fs::path& given_site_dir)
{
    fs::path site_dir = fs::absolute(given_site_dir).lexically_normal();
    // A trailing slash leaves an empty file name, which sibling needs: /srv/site/ becomes
    // /srv/site here.
    if (site_dir.filename().empty())
        site_dir = site_dir.parent_path();
    if (auto refused = refuse_foreign_folder(site_dir); !refused)
        return refused;
    if (auto made = make_folder(site_dir.parent_path()); !made)
        return made;

    fs::path fresh = sibling(site_dir, "new");
    std::error_code ignored;
    if (auto filled = fill(source, fresh); !filled) {
        fs::remove_all(fresh, ignored);
        return filled;
    }
    if (!fs::exists(site_dir, ignored)) {
        std::error_code error;
        fs::rename(fresh, site_dir, error);
        if (error) {
            fs::remove_all(fresh, ignored);
            return fail(site_dir.string() + ": " + error_text(error));
        }
        return {};
    }
    // Both names stay served throughout: the old site until the exchange, the new one after it.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, site_dir.c_str(), RENAME_EXCHANGE) != 0) {
        // Saved first, as remove_all may change errno.
        int error = errno;
        fs::remove_all(fresh, ignored);
        return fail(site_dir.string() + ": " + os_error_text(error));
    }
    // After the exchange this name holds the old site, so this deletes the old one.
    fs::remove_all(fresh, ignored);
    return {};
}

}  // namespace dravin::vendor
