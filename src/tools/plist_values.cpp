/*
 * Turns property list bytes into a tree whose handle frees it, and reads strings out of that tree.
 */
#include "tools/plist_values.h"

#include "tools/plist_nesting.h"

#include <cstdint>
#include <limits>

namespace dravin {

PlistHandle parse_plist(std::string_view data)
{
    // The length goes to libplist in 32 bits, so a larger buffer is refused; the cast below would
    // cut 4 GiB + 10 bytes to 10.
    if (data.size() > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    plist_t root = nullptr;
    auto length = static_cast<std::uint32_t>(data.size());
    if (data.starts_with("bplist00")) {
        if (binary_plist_nesting_within(data))
            plist_from_bin(data.data(), length, &root);
    } else if (xml_nesting_within(data)) {
        plist_from_xml(data.data(), length, &root);
    }
    // A root still null after a refused check gives an empty handle, for which unique_ptr calls no
    // deleter.
    return PlistHandle(root);
}

std::optional<std::string> plist_first_value(plist_t dictionary, std::initializer_list<const char*> keys)
{
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT)
        return std::nullopt;
    for (const char* key : keys) {
        plist_t item = plist_dict_get_item(dictionary, key);
        if (!item || plist_get_node_type(item) != PLIST_STRING)
            continue;
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(item, &length);
        return std::string(text ? text : "", text ? length : 0);
    }
    return std::nullopt;
}

}  // namespace dravin
