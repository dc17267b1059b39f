#pragma once
// Fills the dispatcher's table with the bodies of every library. The one place that knows
// them all.

#include "shell/app_state.h"
#include "shell/command_table.h"
#include "shell/services.h"

namespace dravin {

CommandTable make_command_table(Services& services, AppState& state);

}  // namespace dravin
