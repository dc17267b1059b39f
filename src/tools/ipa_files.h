#pragma once
// Finding the IPA files the App Store client writes: it names them itself and reports no
// path, so a file counts by its name or by the bundle id in its Info.plist.
// Blocking file work: run it on the blocking pool.

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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
// .tmp, .part, .ipa.part, .ipa.download) by name, complete IPAs by name or bundle id, except
// the complete IPAs in `passed_over`. None when nothing counts.
std::optional<std::uint64_t> find_downloaded_ipa(const std::vector<std::filesystem::path>& folders,
                                                 std::string_view bundle_id,
                                                 const std::optional<std::string>& app_store_id,
                                                 const std::vector<std::filesystem::path>& passed_over = {});
// The complete IPAs among them that find_downloaded_ipa counts now.
std::vector<std::filesystem::path> downloaded_ipas(const std::vector<std::filesystem::path>& folders,
                                                   std::string_view bundle_id,
                                                   const std::optional<std::string>& app_store_id);

// The newest IPA of the folder whose Info.plist holds the bundle id, files named after the
// app tried first when an App Store id is given. Fails with the system's text when the
// folder cannot be listed, else with "ipatool не создал IPA для {}".
Result<std::filesystem::path> locate_ipa_for_bundle(const std::filesystem::path& folder, std::string_view bundle_id,
                                                    const std::optional<std::string>& app_store_id);

// Whether a file may stand in for a download; an empty filter takes every file.
using IpaFilter = std::function<bool(const std::filesystem::path&)>;

// The IPA that locate_ipa_for_bundle finds among the files `may_serve` takes, when it is
// complete: its last 22 bytes are a ZIP end record without a comment, and it holds its
// licence (the client adds that last, so a file it had not finished has none). None
// otherwise. With a wanted version, the first such IPA in the same order whose own
// Info.plist version is that version; a file of another version is never reused for it.
std::optional<std::filesystem::path> find_reusable_ipa(const std::filesystem::path& folder,
                                                       std::string_view bundle_id,
                                                       const std::optional<std::string>& app_store_id,
                                                       const std::optional<std::string>& wanted_version = std::nullopt,
                                                       const IpaFilter& may_serve = {});

// Whether two version texts name one version: equal once trimmed, or equal digit runs
// ("4.2" and "4.2.0") when both hold digits. A blank text matches nothing.
bool same_version(std::string_view a, std::string_view b);

// How the App Store client's file names of an application's download begin: "<id>_" when it
// is asked by a numeric App Store id, else "<bundle id>_" (the id and the version follow).
std::string client_download_prefix(std::string_view bundle_id, const std::optional<std::string>& app_store_id);

// What a download of the client that did not finish leaves in `folder` for the names that
// begin with `prefix`: "….ipa.tmp" files, which the client's next run would resume by
// appending unchecked bytes, and ".ipa" files without their licence. Removes them; failures
// are passed over.
void remove_unfinished_downloads(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace dravin
