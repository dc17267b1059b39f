#pragma once
// The window `main` on GTK 3: no system title bar (the page draws its own), resizable from
// its edges, with the compositor's shadow where there is one. It is a client-side decorated
// window whose title bar widget is never shown, so GTK keeps the invisible resize borders
// and the shadow but draws no title bar.

#include "platform/icon_image.h"
#include "platform/main_window.h"
#include "webui/app_config.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace dravin {

class GtkMainWindow final : public MainWindow {
public:
    GtkMainWindow(const WindowConfig& config, const IconImage& icon);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    // Puts the page's view into the window; its allocation is the inner size.
    void set_content(GtkWidget* content);
    // Puts a plain message with a close button in place of the content, for when the page
    // cannot be shown; the content widget is taken out, not destroyed.
    void show_message(const std::string& text);
    // Shows the window as configured (visible, focused). Call after the geometry is restored,
    // so the window is centred at its final size.
    void present_at_start();
    bool exists() const { return window_ != nullptr; }
    // Runs after the window is gone (the application ends with its last window).
    void set_on_gone(std::function<void()> on_gone) { on_gone_ = std::move(on_gone); }

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> maximize() override;
    Result<void> set_inner_size(WindowSize size) override;
    Result<WindowSize> inner_size() override;
    Result<bool> is_maximized() override;
    Result<bool> is_visible() override;
    Result<void> minimize() override;
    Result<void> toggle_maximize() override;
    Result<void> request_close() override;
    Result<void> start_dragging() override;
    void set_event_handler(EventHandler handler) override { handler_ = std::move(handler); }

private:
    struct Press {
        guint button;
        gint root_x;
        gint root_y;
        guint32 time;
    };

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    Result<void> gone() const;
    int scale() const;

    WindowConfig config_;
    GtkWindow* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    std::optional<WindowSize> last_content_size_;  // logical pixels
    std::optional<Press> press_;                   // the page's pressed mouse button, if held
    EventHandler handler_;
    std::function<void()> on_gone_;
};

}  // namespace dravin
