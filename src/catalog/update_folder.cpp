/*
 * Prepares the user's folder for self-update files and returns its path only after checking what
 * really stands there and narrowing its mode.
 */
#include "catalog/update_folder.h"

#include "platform/environment.h"

#include <cerrno>
#include <system_error>

namespace dravin {

Result<std::filesystem::path> private_update_dir(Services& services)
{
    auto data_dir = services.environment->app_data_dir();
    if (!data_dir)
        return data_dir.error();
    auto folder = *data_dir / "update";
    std::error_code error;
    std::filesystem::create_directories(*data_dir, error);
    if (error)
        return fail(os_error_text(error.value()));
    // Created exclusively: an existing entry is accepted only as a real folder.
    if (!std::filesystem::create_directory(folder, error) && error)
        return fail(os_error_text(error.value()));
    // symlink_status looks at the entry itself, so a link to a folder shows up as a link and fails
    // the type test; permissions follows links and so must come after that test.
    auto status = std::filesystem::symlink_status(folder, error);
    if (error)
        return fail(os_error_text(error.value()));
    if (status.type() != std::filesystem::file_type::directory)
        return fail(os_error_text(ENOTDIR));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    if (error)
        return fail(os_error_text(error.value()));
    return folder;
}

}  // namespace dravin
