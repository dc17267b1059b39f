/*
 * Moves the main window between the screen, the tray and the task bar, and tells the user about
 * jobs while it is out of sight. Tray and window events arrive here and end in showing the window,
 * putting it out of sight or quitting. They share the flag `hidden_to_tray`: leaving the screen
 * sets it, showing or restoring clears it, and on_tray_host_changed and notify_job_result read it
 * to decide whether to act. Work on the window belongs to the main thread, so notify_job_result,
 * which may be called elsewhere, posts its part there.
 */
#include "shell/desktop_shell.h"

#include "common/unicode_text.h"
#include "platform/application.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "runtime/main_thread.h"
#include "shell/active_jobs.h"
#include "shell/window_state.h"

namespace dravin {
namespace {

constexpr std::string_view main_label = "main";

// Looked up afresh on each use, so no window pointer is kept past the window's life. Null also
// stands for a missing application, and the callers then leave without acting.
MainWindow* find_main_window(Services& services)
{
    return services.application ? services.application->find_window(main_label) : nullptr;
}

// The window leaves the screen while jobs go on (a failure of the window is ignored); the
// flag and the notification are the same whichever way it leaves.
void put_out_of_sight(Services& services, AppState& state, Result<void> (MainWindow::*leave)(),
                      std::string_view title, std::string_view body)
{
    MainWindow* window = find_main_window(services);
    if (!window)
        return;
    (void)(window->*leave)();
    // Set even when the hide or minimise failed. Without the flag, notify_job_result would go by
    // the window's visibility, and a minimised window may still count as visible.
    state.hidden_to_tray->store(true);
    send_notification(services, title, body);
}

}  // namespace

Result<void> build_tray(Services& services, AppState& state, TrayHost& tray)
{
    const IconImage* icon = services.application ? services.application->default_window_icon() : nullptr;
    if (!icon)
        return fail(std::string(tray_icon_error_text));
    // The callbacks hold references to `services` and `state`, so both have to outlive the tray.
    TraySpec spec{
        .icon = *icon,
        .tooltip = "Dravin",
        .menu = {{std::string(tray_show_id), "Открыть Dravin"}, TrayMenuEntry::separator(),
                 {std::string(tray_quit_id), "Выход"}},
        .menu_on_left_click = false,
        .on_menu = [&services, &state](const std::string& id) { on_tray_menu_event(services, state, id); },
        .on_icon = [&services, &state](TrayIconEvent event) { on_tray_icon_event(services, state, event); },
        .on_host_changed = [&services, &state](bool has_host) { on_tray_host_changed(services, state, has_host); },
    };
    return tray.build(std::move(spec));
}

void on_tray_menu_event(Services& services, AppState& state, std::string_view item_id)
{
    if (item_id == tray_show_id)
        show_main_window(services, state);
    else if (item_id == tray_quit_id)
        quit_application(services, state, 0);
}

void on_tray_icon_event(Services& services, AppState& state, TrayIconEvent event)
{
    if (event == TrayIconEvent::LeftClickReleased)
        show_main_window(services, state);
}

void show_main_window(Services& services, AppState& state)
{
    MainWindow* window = find_main_window(services);
    if (!window)
        return;
    // Each step is tried even when the one before failed.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    state.hidden_to_tray->store(false);
}

CloseAction on_main_window_event(Services& services, AppState& state, MainWindow& window, WindowEvent event)
{
    switch (event) {
    case WindowEvent::CloseRequested:
        // Jobs come first: while one is active the window is kept, and its geometry is not saved
        // on this path.
        if (has_active_jobs(state)) {
            if (services.tray && services.tray->has_host())
                notify_hidden_to_tray(services, state);
            else
                notify_minimized_for_tray(services, state);
            return CloseAction::Prevent;
        }
        if (services.environment)
            save_window_state(window, *services.environment);
        return CloseAction::Proceed;
    case WindowEvent::Destroyed:
        if (services.environment)
            save_window_state(window, *services.environment);
        return CloseAction::Proceed;
    case WindowEvent::Restored:
        state.hidden_to_tray->store(false);
        return CloseAction::Proceed;
    }
    return CloseAction::Proceed;
}

void notify_hidden_to_tray(Services& services, AppState& state)
{
    put_out_of_sight(services, state, &MainWindow::hide, hidden_to_tray_title, hidden_to_tray_body);
}

void notify_minimized_for_tray(Services& services, AppState& state)
{
    put_out_of_sight(services, state, &MainWindow::minimize, minimized_for_tray_title, minimized_for_tray_body);
}

void on_tray_host_changed(Services& services, AppState& state, bool has_host)
{
    // The flag does not tell hidden from minimised, since both ways of leaving set it; is_visible
    // below separates the two.
    if (has_host || !state.hidden_to_tray->load())
        return;
    MainWindow* window = find_main_window(services);
    if (!window)
        return;
    auto visible = window->is_visible();
    if (!visible || *visible)
        return;  // already minimised in its stead, or shown
    // Minimised before it is mapped, so it appears in the task bar without taking the screen.
    (void)window->minimize();
    (void)window->show();
}

std::optional<std::string> job_result_body(std::string_view kind, std::string_view title, bool success)
{
    std::string_view pattern;
    if (kind == "install")
        pattern = success ? ": установлено на iPhone" : ": установка на iPhone не удалась";
    else if (kind == "export")
        pattern = success ? ": IPA сохранён в папку экспорта" : ": загрузка IPA не удалась";
    else
        return std::nullopt;
    // The colon belongs to the pattern: kind "install", title " Notes " and success true give
    // "Notes: установлено на iPhone".
    return trim_unicode(title) + std::string(pattern);
}

void notify_job_result(Services& services, AppState& state, const InstallJob& job, bool success)
{
    // The text is built before posting, because `job` is only borrowed for this call and the
    // posted lambda must not refer to it.
    auto body = job_result_body(job.kind, job.title, success);
    if (!body || !services.main_thread)
        return;
    // The window questions and the notification belong to the main thread; the executor
    // does not wait for them.
    services.main_thread->post([&services, hidden = state.hidden_to_tray, body = std::move(*body)] {
        // With the flag set, the notification goes out without asking the window. Otherwise it
        // needs a window that reports itself invisible; one that is missing, visible or fails to
        // answer keeps it silent.
        if (!hidden->load()) {
            MainWindow* window = find_main_window(services);
            if (!window)
                return;
            auto visible = window->is_visible();
            if (!visible || *visible)
                return;
        }
        send_notification(services, job_notification_title, body);
    });
}

void send_notification(Services& services, std::string_view title, std::string_view body)
{
    if (services.notifier)
        services.notifier->show(title, body);
}

void quit_application(Services& services, AppState& state, int code)
{
    // Flags first: the exit is asked for only after every job has been told to stop.
    cancel_every_job(state);
    if (services.application)
        services.application->exit(code);
}

}  // namespace dravin
