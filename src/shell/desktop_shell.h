#pragma once
// Everything around the one window `main`: the tray with its two items, the close handling
// that hides the window into the tray while install or export jobs run, bringing it back,
// the system notifications, and quitting.

#include "common/result.h"
#include "platform/main_window.h"
#include "platform/tray.h"
#include "shell/app_state.h"
#include "shell/services.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

inline constexpr std::string_view tray_show_id = "tray-show";
inline constexpr std::string_view tray_quit_id = "tray-quit";
inline constexpr std::string_view tray_icon_error_text = "Не удалось загрузить иконку трея";
inline constexpr std::string_view hidden_to_tray_title = "Dravin в трее";
inline constexpr std::string_view hidden_to_tray_body =
    "Загрузка продолжается в фоне. Нажмите на иконку Dravin в трее, чтобы открыть приложение.";
inline constexpr std::string_view minimized_for_tray_title = "Dravin свёрнут";
inline constexpr std::string_view minimized_for_tray_body =
    "Загрузка продолжается в фоне. Окно Dravin свёрнуто на панель задач.";
inline constexpr std::string_view job_notification_title = "Dravin";

// The tray of the application: the default window icon, tooltip "Dravin", the items
// "Открыть Dravin", a separator and "Выход", the menu on the right button only.
// Main thread; the failure text fails the start-up.
Result<void> build_tray(Services& services, AppState& state, TrayHost& tray);

void on_tray_menu_event(Services& services, AppState& state, std::string_view item_id);
void on_tray_icon_event(Services& services, AppState& state, TrayIconEvent event);

// Shows, restores and focuses the window and clears `hidden_to_tray`. Main thread.
void show_main_window(Services& services, AppState& state);

// A close request hides the window into the tray while an install or export job is queued or
// running (Prevent), or minimises it when no host shows the tray icon, else saves the geometry
// (Proceed); destruction saves it again; the first restore after that minimise clears
// `hidden_to_tray`.
CloseAction on_main_window_event(Services& services, AppState& state, MainWindow& window, WindowEvent event);

void notify_hidden_to_tray(Services& services, AppState& state);

// Stands in for the hide where no host shows the tray icon: the window stays in the task bar,
// minimised, and `hidden_to_tray` is set as the hide sets it.
void notify_minimized_for_tray(Services& services, AppState& state);

// A host that goes away while the window is hidden leaves nothing to bring it back: the
// window is shown minimised at once. Main thread.
void on_tray_host_changed(Services& services, AppState& state, bool has_host);

// The notification body for a finished job; none for kinds other than install and export.
std::optional<std::string> job_result_body(std::string_view kind, std::string_view title, bool success);

// Called by the job executor (any thread, without the job table's lock) when an install or
// export job ends done (true) or failed (false). The notification is shown on the main thread
// when the window is hidden in the tray or not visible.
void notify_job_result(Services& services, AppState& state, const InstallJob& job, bool success);

void send_notification(Services& services, std::string_view title, std::string_view body);

// Sets every cancel flag, so running tools are stopped, and ends the application with `code`.
// Main thread.
void quit_application(Services& services, AppState& state, int code);

}  // namespace dravin
