/*
 * Binds the device commands straight to their implementations, without adapters, since the result
 * types already fit. Each lambda captures a pointer to the services, which must outlive the table,
 * and moves its inputs on into the call it makes.
 */
#include "main/command_bodies.h"

#include "tools/device_commands.h"

namespace dravin {

DeviceCommands device_bodies(Services& services, AppState& state)
{
    (void)state;  // the device commands use no member of the shared state
    Services* s = &services;
    return DeviceCommands{
        .list_connected_devices = [s] { return list_connected_devices(*s); },
        .select_device = [s](SelectDeviceInput input) { return select_device(*s, std::move(input)); },
        .get_device_info = [s] { return get_device_info(*s); },
        .trust_device = [s] { return trust_device(*s); },
        .list_installed_apps = [s] { return list_installed_apps(*s); },
        .reverse_backup = [s](std::string bundle_id, std::string output_dir) {
            return reverse_backup(*s, std::move(bundle_id), std::move(output_dir));
        },
    };
}

}  // namespace dravin
