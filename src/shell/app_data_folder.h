#pragma once
// Folder creation for the files the backend keeps. Failure texts are the system's
// ("… (os error N)").

#include "common/result.h"

#include <filesystem>

namespace dravin {

// Creates `folder` with every missing parent.
Result<void> create_folders(const std::filesystem::path& folder);

// The same, but a folder this call creates at the end of the path is 0700: the
// application data folder holds the settings, the accounts and their session copies.
Result<void> create_private_folder(const std::filesystem::path& folder);

// A path as text; bytes that are not UTF-8 are replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace dravin
