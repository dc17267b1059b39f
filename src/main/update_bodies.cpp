#include "catalog/self_update_install.h"
#include "main/command_bodies.h"

namespace dravin {

void add_update_bodies(CommandTable& table, Services& services, AppState& state)
{
    table.install_downloaded_update = [&services, &state](std::string path) {
        return install_downloaded_update(services, state, std::move(path));
    };
}

}  // namespace dravin
