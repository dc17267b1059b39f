#pragma once

#include "common/result.h"

#include <filesystem>

namespace dravin {

// Shows a folder in the desktop's file manager. Answers once the request is handed over,
// never waiting for the window; the failure text is the system's.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace dravin
