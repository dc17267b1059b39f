#pragma once
// The setup step: runs once on the main thread after the window `main` exists and before
// the page's calls are handled.

#include "common/result.h"
#include "main/background_tasks.h"
#include "platform/tray.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <memory>

namespace dravin {

// Builds the tray (its failure fails the setup and nothing else runs), restores the window's
// geometry and installs its close handling, then starts the four background tasks.
Result<void> setup_app(Services& services, AppState& state, TrayHost& tray, const BackgroundTasks& tasks,
                       std::shared_ptr<JobChannel> job_channel);

}  // namespace dravin
