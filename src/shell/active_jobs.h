#pragma once

#include "shell/app_state.h"

namespace dravin {

// True when an install or export job is queued or running. Takes the job table's lock for
// the scan alone, so the main thread may ask (the close handling does).
bool has_active_jobs(AppState& state);

}  // namespace dravin
