#pragma once
// Text helpers with Unicode rules that never depend on the process locale.
// All texts are UTF-8; invalid sequences count as U+FFFD where characters are counted.

#include <cstddef>
#include <string>
#include <string_view>

namespace dravin {

// Removes characters with the White_Space property at both ends.
std::string trim_unicode(std::string_view text);
bool is_blank(std::string_view text);
// Full Unicode lower-casing (root locale), as used for Apple ID e-mails.
std::string to_lower_unicode(std::string_view text);
// Lower-cases only A to Z.
std::string to_lower_ascii(std::string_view text);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);
std::size_t code_point_count(std::string_view text);
// The first `count` characters of the text (whole characters, never half of one).
std::string cut_code_points(std::string_view text, std::size_t count);
// Bytes from outside (tool output, file names) as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Whether the text holds a C0 or C1 control character or DEL (NUL included).
bool has_control_character(std::string_view text);
// The pattern with its first "{}" replaced by the value (the user texts' one placeholder).
std::string fill_placeholder(std::string_view pattern, std::string_view value);

}  // namespace dravin
