/*
 * Creates folders and turns paths into text; the private variant has create_folders make the
 * parents and then makes the last folder itself, so that its mode is set at creation.
 */
#include "shell/app_data_folder.h"

#include "common/unicode_text.h"

#include <cerrno>
#include <sys/stat.h>

namespace dravin {

Result<void> create_folders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return {};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(os_error_text(error.value()));
    return {};
}

Result<void> create_private_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return {};
    std::filesystem::path parent = folder.lexically_normal().parent_path();
    if (!parent.empty() && parent != folder.lexically_normal()) {
        if (auto parents = create_folders(parent); !parents)
            return parents;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Saved at once, because the is_directory call below may change errno. EEXIST with a
        // directory in place means it appeared after the first check, which counts as success.
        int mkdir_error = errno;
        if (mkdir_error != EEXIST || !std::filesystem::is_directory(folder, error))
            return fail(os_error_text(mkdir_error));
    }
    return {};
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.string()); }

}  // namespace dravin
