#include "main/command_bodies.h"

#include "tools/device_commands.h"

namespace dravin {

void add_device_bodies(CommandTable& table, Services& services, AppState& state)
{
    (void)state;  // the device commands use no member of the shared state
    Services* s = &services;
    table.list_connected_devices = [s] { return list_connected_devices(*s); };
    table.select_device = [s](SelectDeviceInput input) { return select_device(*s, std::move(input)); };
    table.get_device_info = [s] { return get_device_info(*s); };
    table.trust_device = [s] { return trust_device(*s); };
    table.list_installed_apps = [s] { return list_installed_apps(*s); };
    table.reverse_backup = [s](std::string bundle_id, std::string output_dir) {
        return reverse_backup(*s, std::move(bundle_id), std::move(output_dir));
    };
}

}  // namespace dravin
