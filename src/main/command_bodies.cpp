/*
 * Builds the dispatcher's table from the command groups, all bound to the same services and state.
 */
#include "main/command_bodies.h"

namespace dravin {

CommandTable make_command_table(Services& services, AppState& state)
{
    // Positional, so the order must follow CommandTable's members.
    return CommandTable{
        settings_bodies(services, state),   device_bodies(services, state),  job_bodies(services, state),
        account_bodies(services, state),    jobs_cache_bodies(services, state), catalog_bodies(services, state),
        update_bodies(services, state),
    };
}

}  // namespace dravin
