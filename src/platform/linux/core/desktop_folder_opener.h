#pragma once
// Shows a folder through the desktop's own means: the freedesktop FileManager1 service
// over D-Bus when the session has one, else GIO's default handler for the folder's URI.
// No shell is involved, and neither waits for the file manager's window.

#include "platform/folder_opener.h"

namespace dravin {

class DesktopFolderOpener final : public FolderOpener {
public:
    Result<void> open_folder(const std::filesystem::path& folder) override;
};

}  // namespace dravin
