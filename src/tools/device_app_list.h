#pragma once
// The installed-application list of ideviceinstaller, as an XML property list or as plain
// lines. The runner hands over both output streams interleaved line by line, so the text
// may carry the tool's notes before, inside or after the property list. Pure functions that
// never fail: what cannot be read is left out.

#include "shell/records.h"

#include <plist/plist.h>

#include <optional>
#include <string_view>
#include <vector>

namespace dravin {

// The applications of the property list from the first "<?xml" on, in document order;
// an empty list when no property list can be read from the text.
std::vector<InstalledApp> parse_installed_apps_plist(std::string_view text);

// One element of the list; none when it is not a dictionary or has no string bundle id.
std::optional<InstalledApp> installed_app_from_plist(plist_t element);

// One application per line, in output order; header, blank and summary lines fall out.
std::vector<InstalledApp> parse_installed_apps_text(std::string_view text);

// One line of the plain list: the quoted rows `bundle, "version", "name"` that both
// dialects of ideviceinstaller print, else the first bundle-id-like token with the first
// version-like token after it and the rest of the line as the name.
std::optional<InstalledApp> parse_installed_app_line(std::string_view line);

}  // namespace dravin
