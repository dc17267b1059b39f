#pragma once
// The desktop application on GTK 3: the window `main` with the page in it, built from the
// application context, and the main loop that ends with the last window or on exit().

#include "platform/application.h"
#include "platform/linux/gui/gtk_file_dialogs.h"
#include "platform/linux/gui/gtk_main_window.h"
#include "platform/linux/gui/webkit_page_view.h"
#include "webui/app_config.h"

#include <functional>
#include <memory>
#include <utility>

namespace dravin {

class GtkDesktop final : public Application {
public:
    // Starts the toolkit and makes the window (not shown yet) with its page loading.
    // Fails with the toolkit's text, for example when there is no display.
    static Result<std::unique_ptr<GtkDesktop>> create(const AppContext& context, MainThread& main_thread,
                                                      GtkFileDialogs& dialogs, WebKitPageView::Trace trace,
                                                      WebKitPageView::Automation automation = {});
    ~GtkDesktop() override;

    GtkMainWindow& window() { return *window_; }
    WebKitPageView& page() { return *page_; }

    MainWindow* find_window(std::string_view label) override;
    const IconImage* default_window_icon() override { return &context_.default_window_icon; }
    void exit(int code) override;

    // Shows the window as configured, then runs the main loop; answers the exit code.
    int run();
    // Runs once, on the main thread, as the program begins to end: exit() was called or the
    // last window went. The loop may still turn for a moment after it.
    void set_on_ending(std::function<void()> on_ending) { on_ending_ = std::move(on_ending); }

private:
    void begin_ending();

    GtkDesktop(const AppContext& context, MainThread& main_thread, GtkFileDialogs& dialogs,
               WebKitPageView::Trace trace, WebKitPageView::Automation automation);

    const AppContext& context_;
    const WindowConfig& window_config_;
    std::unique_ptr<GtkMainWindow> window_;
    std::unique_ptr<WebKitPageView> page_;
    int exit_code_ = 0;
    bool exiting_ = false;
    std::function<void()> on_ending_;
};

}  // namespace dravin
