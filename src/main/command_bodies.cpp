#include "main/command_bodies.h"

namespace dravin {

CommandTable make_command_table(Services& services, AppState& state)
{
    (void)services;
    (void)state;
    CommandTable table;
    add_settings_bodies(table, services, state);
    add_device_bodies(table, services, state);
    add_job_bodies(table, services, state);
    add_account_bodies(table, services, state);
    add_jobs_cache_bodies(table, services, state);
    add_catalog_bodies(table, services, state);
    add_update_bodies(table, services, state);
    // The bodies of the settings, tools, jobs and catalog libraries are added here as they land;
    // an empty slot answers "Команда ещё не реализована".
    return table;
}

}  // namespace dravin
