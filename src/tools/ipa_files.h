#pragma once
// Finding the IPA files the App Store client writes: it names them itself and reports no
// path, so a file counts by its name or by the bundle id in its Info.plist.
// Blocking file work: run it on the blocking pool.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravin {

// The entries of one folder whose extension is "ipa" in any ASCII case, folders included,
// in listing order. The failure text is the system's.
Result<std::vector<std::filesystem::path>> list_ipa_files(const std::filesystem::path& folder);

// Whether the file name contains the bundle id (ASCII case ignored) or the App Store id.
bool ipa_name_matches(std::string_view file_name, std::string_view bundle_id,
                      const std::optional<std::string>& app_store_id);

// The largest size among the application's files in the folders: partial files (.ipa.tmp,
// .tmp, .part, .ipa.part, .ipa.download) by name, complete IPAs by name or bundle id.
// None when nothing counts.
std::optional<std::uint64_t> find_downloaded_ipa(const std::vector<std::filesystem::path>& folders,
                                                 std::string_view bundle_id,
                                                 const std::optional<std::string>& app_store_id);

// The newest IPA of the folder whose Info.plist holds the bundle id, files named after the
// app tried first when an App Store id is given. Fails with the system's text when the
// folder cannot be listed, else with "ipatool не создал IPA для {}".
Result<std::filesystem::path> locate_ipa_for_bundle(const std::filesystem::path& folder, std::string_view bundle_id,
                                                    const std::optional<std::string>& app_store_id);

// The IPA that locate_ipa_for_bundle finds, when it is complete: its last 22 bytes are a
// ZIP end record without a comment. None otherwise.
std::optional<std::filesystem::path> find_reusable_ipa(const std::filesystem::path& folder,
                                                       std::string_view bundle_id,
                                                       const std::optional<std::string>& app_store_id);

}  // namespace dravin
