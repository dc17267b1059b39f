/*
 * Turns the printed text of the device tools into records and puts device lists in order.
 * Key/value output becomes a property map first, and parse_device_info builds the device record
 * from that map, while DeviceIdTokens walks a list of identifiers one line per call. The walker
 * keeps a view of the text, not a copy, so the caller's string must outlive it. Everything else
 * works on its arguments alone.
 */
#include "tools/device_parsers.h"

#include "common/unicode_text.h"
#include "common/version_rules.h"

#include <algorithm>

namespace dravin {
namespace {

// A key that is present with an empty value gives an empty string, not none.
std::optional<std::string> property(const PropertyMap& properties, const char* key)
{
    auto found = properties.find(key);
    if (found == properties.end())
        return std::nullopt;
    return found->second;
}

// Spelled out as ranges so that the answer does not depend on the locale and bytes above 127 are
// simply refused.
bool is_id_character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Byte order of the UTF-8 text; a prefix comes first.
bool bytes_less(const std::string& a, const std::string& b)
{
    // Plain char may be signed, and then the bytes of a Cyrillic name would sort before ASCII; the
    // casts prevent that.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

PropertyMap parse_key_value_lines(std::string_view text)
{
    PropertyMap properties;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto separator = line.find(": ");
        if (separator == std::string_view::npos)
            continue;
        // Later separators stay in the value: "DeviceName: Work: 2" is stored as "Work: 2".
        properties.insert_or_assign(trim_unicode(line.substr(0, separator)), trim_unicode(line.substr(separator + 2)));
    }
    return properties;
}

std::optional<std::uint8_t> parse_battery_capacity(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    unsigned number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so number stays below 2560 and cannot overflow however long
        // the text is: "256" passes 2 and 25, then is refused at 256.
        if (number > 255)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(number);
}

Result<DeviceInfo> parse_device_info(const PropertyMap& properties)
{
    auto udid = property(properties, "UniqueDeviceID");
    if (!udid)
        return fail(device_without_udid_text);
    DeviceInfo device;
    device.udid = std::move(*udid);
    device.product_type = property(properties, "ProductType");
    device.product_version = property(properties, "ProductVersion");
    device.device_name = property(properties, "DeviceName");
    // A figure that cannot be read leaves the battery empty and does not fail the record.
    if (auto battery = property(properties, "BatteryCurrentCapacity"))
        device.battery_current_capacity = parse_battery_capacity(*battery);
    return device;
}

DeviceInfo placeholder_device()
{
    DeviceInfo device;
    device.udid = "USB connected";
    device.product_type = "iPhone";
    device.device_name = "iPhone";
    return device;
}

bool is_device_id_line(std::string_view line)
{
    return line.size() >= 20 && std::all_of(line.begin(), line.end(), is_id_character);
}

std::optional<std::string> DeviceIdTokens::next()
{
    while (!done_) {
        auto end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        // The last line has no newline behind it; done_ lets it be examined once and stops the
        // following call.
        if (end == std::string_view::npos)
            done_ = true;
        else
            rest_.remove_prefix(end + 1);
        std::string trimmed = trim_unicode(line);
        if (is_device_id_line(trimmed))
            return trimmed;
    }
    return std::nullopt;
}

std::vector<DeviceInfo> order_connected_devices(std::vector<DeviceInfo> devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
        if (a.device_name != b.device_name) {
            // Exactly one name is missing here, so the nameless device goes first. Two nameless
            // devices compare equal above and are ordered by UDID.
            if (!a.device_name || !b.device_name)
                return !a.device_name;
            return bytes_less(*a.device_name, *b.device_name);
        }
        return bytes_less(a.udid, b.udid);
    });
    // Only neighbours are compared, so this relies on the sort: entries with equal name and UDID
    // stand side by side.
    auto repeats = std::unique(devices.begin(), devices.end(),
                               [](const DeviceInfo& kept, const DeviceInfo& next) { return kept.udid == next.udid; });
    devices.erase(repeats, devices.end());
    return devices;
}

DeviceCompatibility version_compatibility(const std::optional<std::string>& device_version,
                                          const std::optional<std::string>& minimum_version)
{
    if (!device_version || !minimum_version || is_blank(*device_version) || is_blank(*minimum_version))
        return DeviceCompatibility::Unknown;
    // A device on 15.8 is Incompatible with a minimum of 16.0; equal versions are Compatible.
    return compare_versions(*device_version, *minimum_version) < 0 ? DeviceCompatibility::Incompatible
                                                                    : DeviceCompatibility::Compatible;
}

}  // namespace dravin
