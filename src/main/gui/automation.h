#pragma once
// What only the end-to-end test build of the desktop program (built with
// DRAVIN_ALLOW_AUTOMATION, never installed or packaged) does differently:
//   - WebKit automation is allowed, so WebKitWebDriver can drive the window's own page;
//   - DRAVIN_TEST_UPDATE_KEYS=HEX,… replaces the release keys, so a release signed at test
//     time can be installed;
//   - DRAVIN_TEST_CA_FILE=PEM is trusted beside the system's certificates, for the loopback
//     vendor service's certificate made at test time;
//   - DRAVIN_TEST_OTA_DELAY_MS=N moves the start-up update check, so that it comes after the
//     driven page is ready.
// In the product both are off: no automation, and only the keys it was built with.

#include "platform/linux/gui/webkit_page_view.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

inline constexpr bool automation_build =
#ifdef DRAVIN_ALLOW_AUTOMATION
    true;
#else
    false;
#endif

// Empty in the product.
WebKitPageView::Automation webdriver_automation();

// The release keys the program checks updates against.
std::string release_keys(std::string_view built_in);

// The extra certificate file the vendor service client trusts; none in the product.
std::optional<std::string> extra_ca_file();

// When the start-up update check runs.
std::chrono::milliseconds ota_check_delay(std::chrono::milliseconds built_in);

}  // namespace dravin
