#pragma once
// What each IPA of the downloads folder was downloaded as: the App Store's current version,
// or a version picked by its external version id. A file of a picked version must never
// stand in for the current one, and its name or Info.plist cannot tell. The records live in
// ipa_origins.json in the application data folder, by the file's path, so they outlive a
// restart and leave the downloads folder to the client's own files. A file without a record
// (an earlier release could only download the current version) counts as current.
// Blocking file work; call it from the blocking pool.

#include "common/result.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct Services;

inline constexpr const char* ipa_origins_file_name = "ipa_origins.json";

// By the file's path: the external version id it was downloaded for, none for the current version.
using IpaOrigins = std::map<std::string, std::optional<std::string>>;

// The records of a file's text. A text that is not the record reads as no records; an entry
// that is not one (no path text, an id that is neither a text nor null, a member given
// twice) is passed over, so its file counts as current.
IpaOrigins read_ipa_origins(std::string_view text);
std::string write_ipa_origins(const IpaOrigins& origins);

// The stored records; none when the file is missing or cannot be read.
IpaOrigins load_ipa_origins(const Services& services);

// Stores what `ipa` was downloaded as, and drops the records of files that are gone. The
// failure text is the system's.
Result<void> record_ipa_origin(const Services& services, const std::filesystem::path& ipa,
                               const std::optional<std::string>& external_version_id);

// Whether the file was downloaded as the current version, or is of unknown origin.
bool downloaded_as_current(const IpaOrigins& origins, const std::filesystem::path& ipa);

}  // namespace dravin
