// What the device tools print: ideviceinfo's key/value lines and battery figure, the UDID
// list, and both forms of the installed-application list.
#include "tools/device_app_list.h"
#include "tools/device_parsers.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = dravin::fuzz::as_text(data, size);
    auto properties = dravin::parse_key_value_lines(text);
    (void)dravin::parse_device_info(properties);
    if (auto battery = dravin::parse_battery_capacity(text))
        DRAVIN_FUZZ_CHECK(*battery <= 255);
    dravin::DeviceIdTokens tokens(text);
    while (auto token = tokens.next())
        DRAVIN_FUZZ_CHECK(dravin::is_device_id_line(*token));
    (void)dravin::parse_installed_apps_plist(text);
    for (const auto& app : dravin::parse_installed_apps_text(text))
        DRAVIN_FUZZ_CHECK(!app.bundle_id.empty());
    return 0;
}
