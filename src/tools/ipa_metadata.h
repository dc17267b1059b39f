#pragma once
// The identity of an IPA file, read from the application's Info.plist inside it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct IpaInfo {
    std::optional<std::string> bundle_id;        // CFBundleIdentifier
    std::optional<std::string> name;             // CFBundleDisplayName, else CFBundleName
    std::optional<std::string> version;          // CFBundleShortVersionString, else CFBundleVersion
    std::optional<std::string> minimum_ios;      // MinimumOSVersion
};

// Reads only the archive's central directory and the one Info.plist entry. The app's own
// Payload/<name>.app/Info.plist is preferred over one of a nested watch app or extension.
// Blocking file input: run it on the blocking pool. Never fails: a file that cannot be
// read has no metadata.
IpaInfo read_ipa_metadata(const std::filesystem::path& path);
// The same reading of an archive held in memory.
IpaInfo read_ipa_metadata_from_bytes(std::string_view bytes);

// Whether the archive holds the store's licence of its app, Payload/<name>.app/SC_Info/*.sinf:
// the App Store client adds it last, and an iPhone refuses the app without it. Reads only the
// central directory; false for a file that cannot be read.
bool ipa_holds_licence(const std::filesystem::path& path);

}  // namespace dravin
