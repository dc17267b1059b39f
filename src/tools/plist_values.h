#pragma once
// Small owning helpers over libplist.

#include <plist/plist.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// Parses a binary property list (data beginning "bplist00") or an XML one; null when the
// data is neither, or nests deeper than libplist can read safely.
PlistHandle parse_plist(std::string_view data);

// The first of `keys` whose value in the dictionary is a string, copied as it is (an empty
// string counts); keys that are missing or hold another type are passed over.
std::optional<std::string> plist_first_value(plist_t dictionary, std::initializer_list<const char*> keys);

}  // namespace dravin
