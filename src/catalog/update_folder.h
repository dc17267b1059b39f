#pragma once
// The user's private folder for self-update files: <application data>/update, 0700. Never a
// shared temporary folder, where another user could plant or swap a file.

#include "common/result.h"
#include "shell/services.h"

#include <filesystem>

namespace dravin {

// Creates the folder when missing; refuses one that is a link or not a folder. Blocking.
// The failure text is the system's.
Result<std::filesystem::path> private_update_dir(Services& services);

// Where download_update saves a release: "DravinSetup" (no ".exe" on Linux).
inline constexpr const char* downloaded_release_name = "DravinSetup";

}  // namespace dravin
