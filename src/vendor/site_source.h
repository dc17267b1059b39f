#pragma once
// The vendor's source data for the service's static site, read and checked the way the
// program reads what the site answers: main.json (the main.php answer), info/<id>.json (the
// info.php answer for each application), ota.json (the ota.php answer) and, optionally,
// releases/ (the signed release files the manifest points at).

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dravin::vendor {

// An id is a file name of the site and a query value the program sends unencoded: ASCII
// letters, digits, ".", "_" and "-", 1 to 128 of them, not beginning with ".". The nginx
// site configuration admits exactly these.
bool is_safe_app_id(std::string_view id);

struct SiteFile {
    std::string name;   // relative to the site folder, e.g. "info/com.example.notes.json"
    std::string bytes;  // published unchanged
};

struct SiteSource {
    std::vector<SiteFile> files;                    // main.php, info/*.json, ota.php
    std::vector<std::filesystem::path> releases;    // files of SOURCE/releases, copied as they are
};

// Every check; the failure names the file and the entry that is wrong.
Result<SiteSource> read_site_source(const std::filesystem::path& source_dir);

}  // namespace dravin::vendor
