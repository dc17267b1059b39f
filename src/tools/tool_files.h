#pragma once
// Facts about files that the tool lookup asks the operating system.

#include <filesystem>

namespace dravin {

// A tool found outside the resource folder is used only when neither the file nor its
// folder can be changed by anyone but this user or root.
bool is_trusted_tool_location(const std::filesystem::path& candidate);

// A regular file (after following links) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace dravin
