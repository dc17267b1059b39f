#pragma once
// How this operating system names programs and joins search paths.

#include <string_view>

namespace dravin {

#if defined(_WIN32)
inline constexpr std::string_view executable_suffix = ".exe";
inline constexpr char path_list_separator = ';';
#else
inline constexpr std::string_view executable_suffix = "";
inline constexpr char path_list_separator = ':';
#endif

}  // namespace dravin
