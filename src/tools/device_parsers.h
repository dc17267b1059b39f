#pragma once
// What the device tools print, turned into records: ideviceinfo's key/value lines, the
// identifier lines of `idevicepair list`, the order of a device list, and the judgement of
// an app's minimum iOS version against the device. Pure functions; none of them fails
// unless it says so.

#include "common/result.h"
#include "shell/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dravin {

// ideviceinfo's properties: key → value, each key once (a later line wins).
using PropertyMap = std::unordered_map<std::string, std::string>;

// Lines of "key: value", split at the first ": "; key and value trimmed; other lines skipped.
PropertyMap parse_key_value_lines(std::string_view text);

// The record of one iPhone; fails with "Устройство не вернуло UDID" without "UniqueDeviceID".
Result<DeviceInfo> parse_device_info(const PropertyMap& properties);

// "BatteryCurrentCapacity" as an unsigned 8-bit number: an optional "+", then only ASCII
// digits, 0 to 255; anything else is none.
std::optional<std::uint8_t> parse_battery_capacity(std::string_view value);

// Answered when ideviceinfo is not installed but the app list shows that a device answers.
DeviceInfo placeholder_device();

// A trimmed line of at least 20 characters made only of ASCII letters, digits and "-".
bool is_device_id_line(std::string_view line);

// Walks the lines of one output and yields its identifier lines, one per call.
class DeviceIdTokens {
public:
    explicit DeviceIdTokens(std::string_view output) : rest_(output) {}
    // The next identifier line, trimmed; none when the lines are used up.
    std::optional<std::string> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// Sorted stably by device name (none first, then byte order) and UDID (byte order); of a
// run of entries with the same UDID the first stays.
std::vector<DeviceInfo> order_connected_devices(std::vector<DeviceInfo> devices);

enum class DeviceCompatibility { Compatible, Incompatible, Unknown };

// Unknown when either version is missing or blank; compatible when the device's version
// is not below the minimum.
DeviceCompatibility version_compatibility(const std::optional<std::string>& device_version,
                                          const std::optional<std::string>& minimum_version);

inline constexpr const char* device_without_udid_text = "Устройство не вернуло UDID";

}  // namespace dravin
