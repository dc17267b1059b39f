#pragma once
// libplist reads nested arrays and dictionaries recursively, so a hostile property list
// (an IPA's Info.plist, a device tool's output) can exhaust the stack. These checks walk the
// bytes without recursion before libplist sees them.

#include <cstddef>
#include <string_view>

namespace dravin {

// Far above any real Info.plist or application list.
inline constexpr std::size_t plist_nesting_limit = 512;
// A binary list may reference one object many times; libplist builds a node per reference.
inline constexpr std::size_t binary_plist_node_limit = 1u << 20;

// Whether the XML elements nest at most `limit` deep. Comments, CDATA sections,
// declarations and processing instructions hold no elements; a closing tag that does
// not match the open element makes the document unreadable.
bool xml_nesting_within(std::string_view xml, std::size_t limit = plist_nesting_limit);

// Whether a binary property list ("bplist00") references containers at most `limit`
// deep, without a cycle, and expands to at most `node_limit` nodes. A list whose trailer
// or offset table cannot be read fails too.
bool binary_plist_nesting_within(std::string_view data, std::size_t limit = plist_nesting_limit,
                                 std::size_t node_limit = binary_plist_node_limit);

}  // namespace dravin
