/*
 * Binds the update commands to the functions that check for, download and install a release,
 * passing arguments and results through unchanged.
 */
#include "catalog/self_update_check.h"
#include "catalog/self_update_download.h"
#include "catalog/self_update_install.h"
#include "main/command_bodies.h"

namespace dravin {

UpdateCommands update_bodies(Services& services, AppState& state)
{
    // Capturing the parameters by reference binds to the caller's objects, which must outlive the
    // table.
    return UpdateCommands{
        .check_for_update = [&services]() { return check_ota_update(services); },
        .download_update = [&services](std::string url) { return download_update(services, std::move(url)); },
        .install_downloaded_update = [&services, &state](std::string path) {
            return install_downloaded_update(services, state, std::move(path));
        },
    };
}

}  // namespace dravin
