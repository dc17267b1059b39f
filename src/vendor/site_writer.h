#pragma once
// Publishes a checked source as the static site: built beside the site folder, then put in
// its place in one step, so a server reading the folder never sees half a site.

#include "common/result.h"
#include "vendor/site_source.h"

#include <filesystem>

namespace dravin::vendor {

// Refuses a site folder that exists, is not empty and holds no main.php: it is not a site of
// ours, and it would be replaced.
Result<void> write_site(const SiteSource& source, const std::filesystem::path& site_dir);

}  // namespace dravin::vendor
