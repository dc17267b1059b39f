#pragma once
// Writes real IPA files (ZIP archives with an Info.plist under Payload/) for tests and for
// the scripted fake App Store client.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dravin::testing {

enum class PlistFormat { Xml, Binary };

struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false;  // no compression: fast for large entries
};

struct IpaContents {
    std::vector<ZipEntry> entries;
    std::optional<std::string> comment;  // an archive comment moves the end record
};

// A property list of a JSON object: strings, booleans, integers, reals, arrays, objects.
std::string plist_bytes(const nlohmann::json& value, PlistFormat format);

// The usual app: Payload/<app>.app/Info.plist with the given keys, an executable and, when
// licensed, the store's licence Payload/<app>.app/SC_Info/<app>.sinf, as the App Store client
// writes it last.
IpaContents app_ipa(const std::string& app, const nlohmann::json& info, PlistFormat format = PlistFormat::Xml,
                    bool licensed = true);

// Fails with libzip's text.
bool write_zip(const std::filesystem::path& path, const IpaContents& contents, std::string* error = nullptr);

}  // namespace dravin::testing
