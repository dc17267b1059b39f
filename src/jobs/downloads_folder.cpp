/*
 * Checks the stored downloads setting and hands it on as a path, or fails with a fixed text.
 */
#include "jobs/downloads_folder.h"

namespace dravin {

Result<std::filesystem::path> downloads_folder(const AppSettings& settings)
{
    std::filesystem::path folder(settings.downloads_dir);
    if (settings.downloads_dir.empty() || !folder.is_absolute())
        return fail(downloads_dir_not_absolute_text);
    return folder;
}

}  // namespace dravin
