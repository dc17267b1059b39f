/*
 * Brings up the tray, the main window and the background tasks in that order. A missing
 * application or window skips only the window steps, and the background tasks start all the same.
 */
#include "main/gui/setup_app.h"

#include "platform/application.h"
#include "platform/main_window.h"
#include "shell/desktop_shell.h"
#include "shell/window_state.h"

namespace dravin {

Result<void> setup_app(Services& services, AppState& state, TrayHost& tray, const BackgroundTasks& tasks,
                       std::shared_ptr<JobChannel> job_channel)
{
    if (auto built = build_tray(services, state, tray); !built)
        return built;
    if (MainWindow* window = services.application ? services.application->find_window("main") : nullptr) {
        if (services.environment)
            restore_window_state(*window, *services.environment);
        // The handler keeps references to the services and state and a bare window pointer, so all
        // three must outlive it.
        window->set_event_handler([&services, &state, window](WindowEvent event) {
            return on_main_window_event(services, state, *window, event);
        });
    }
    start_background_tasks(tasks, services, state, std::move(job_channel));
    return {};
}

}  // namespace dravin
