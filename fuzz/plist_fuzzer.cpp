// The property-list reader: the nesting checks, then libplist, then the value lookups the
// Info.plist and device-list readers make.
#include "tools/device_app_list.h"
#include "tools/plist_nesting.h"
#include "tools/plist_values.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text = dravin::fuzz::as_text(data, size);
    dravin::PlistHandle root = dravin::parse_plist(text);
    if (!root)
        return 0;
    (void)dravin::plist_first_value(root.get(), {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName"});
    (void)dravin::installed_app_from_plist(root.get());
    if (plist_get_node_type(root.get()) == PLIST_ARRAY) {
        for (std::uint32_t i = 0, n = plist_array_get_size(root.get()); i < n; ++i)
            (void)dravin::installed_app_from_plist(plist_array_get_item(root.get(), i));
    }
    return 0;
}
