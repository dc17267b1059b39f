/*
 * Wraps one GTK top-level window and its content widget, and turns their signals into window
 * events and a little remembered state. window_ tells whether the window still exists: on_destroy
 * clears it, and commands that need the window then answer gone() instead of touching a dead
 * widget. Signals of the content record the last press and the last size, which start_dragging and
 * inner_size use later. Callers give and get sizes in device pixels while GTK counts logical ones,
 * so scale() converts in both directions.
 */
#include "platform/linux/gui/gtk_main_window.h"

namespace dravin {
namespace {

// The decoration's top corners are rounded for a title bar; the page is square. Without a
// compositor GTK draws a light frame instead of the shadow: a thin dark one suits the page
// and keeps the resize border.
constexpr const char* window_css =
    "decoration { border-radius: 0; }\n"
    "window.solid-csd decoration { padding: 3px; border: none; background-color: #151826; box-shadow: none; }";

GdkPixbuf* icon_pixbuf(const IconImage& icon)
{
    // The pixel count is checked because the pixbuf would read past a short buffer. Null makes the
    // constructor leave the window without an icon of its own.
    if (icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0)
        return nullptr;
    // The pixels stay in constant data; the pixbuf only refers to them.
    return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
                                    nullptr);
}

}  // namespace

GtkMainWindow::GtkMainWindow(const WindowConfig& config, const IconImage& icon) : config_(config)
{
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window_, config.resizable);
    if (config.centered)
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* pixbuf = icon_pixbuf(icon)) {
        gtk_window_set_icon(window_, pixbuf);
        g_object_unref(pixbuf);
    }
    if (!config.decorations) {
        // A title bar widget that is never shown: client-side decorations (resize borders,
        // shadow) without a title bar.
        GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_no_show_all(titlebar, TRUE);
        // GTK wants a custom title bar set before the window is realized, so this belongs in the
        // constructor.
        gtk_window_set_titlebar(window_, titlebar);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, window_css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider.
    g_object_unref(css);

    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkMainWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkMainWindow::on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkMainWindow::on_state), this);
}

GtkMainWindow::~GtkMainWindow()
{
    if (window_) {
        // Destroying the window raises "destroy". With the handlers still connected, on_destroy
        // would call handler_ and on_gone_ while this object is being torn down.
        g_signal_handlers_disconnect_by_data(window_, this);
        if (content_)
            g_signal_handlers_disconnect_by_data(content_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// A GtkWindow holds a single child, so earlier content has to be removed first, as show_message
// does.
void GtkMainWindow::set_content(GtkWidget* content)
{
    content_ = content;
    // The minimum inner size is the content's.
    gtk_widget_set_size_request(content, static_cast<int>(config_.min_width), static_cast<int>(config_.min_height));
    // Without these masks a widget may not be sent the button events that on_press and on_release
    // rely on.
    gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(content, "button-press-event", G_CALLBACK(&GtkMainWindow::on_press), this);
    g_signal_connect(content, "button-release-event", G_CALLBACK(&GtkMainWindow::on_release), this);
    g_signal_connect(content, "size-allocate", G_CALLBACK(&GtkMainWindow::on_allocate), this);
    gtk_container_add(GTK_CONTAINER(window_), content);
    gtk_widget_show(content);
}

void GtkMainWindow::show_message(const std::string& text)
{
    if (!window_)
        return;
    if (content_) {
        // The handlers go before the removal, which may drop the last reference to the widget;
        // afterwards content_ could point to freed memory.
        g_signal_handlers_disconnect_by_data(content_, this);
        gtk_container_remove(GTK_CONTAINER(window_), content_);
        content_ = nullptr;
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    // The window has no title bar of its own: this is its way to close, as the page's was.
    GtkWidget* close = gtk_button_new_with_label("Закрыть");
    gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
    // The swapped form passes window_ as the first argument, so a click runs gtk_window_close and
    // takes the same way through on_delete as other close requests.
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window_);
    gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
    // The outer box takes the content's place and size; the message sits in its middle.
    GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_center_widget(GTK_BOX(area), box);
    gtk_widget_show_all(area);
    // Using set_content gives the message the same minimum size, press tracking and size tracking
    // as the page had.
    set_content(area);
}

void GtkMainWindow::present_at_start()
{
    if (!window_ || !config_.visible)
        return;
    // Presenting also asks for the focus; showing alone does not.
    if (config_.focus)
        gtk_window_present(window_);
    else
        gtk_widget_show(GTK_WIDGET(window_));
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // FALSE lets GTK go on and destroy the window, TRUE keeps it. Without a handler there is
    // nobody to object, so the window closes.
    if (!window->handler_)
        return FALSE;
    return window->handler_(WindowEvent::CloseRequested) == CloseAction::Prevent;
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // The order matters: the handler hears of the end while window_ is still set, then the
    // pointers are cleared, and on_gone_ runs last and finds the window already gone.
    if (window->handler_)
        window->handler_(WindowEvent::Destroyed);
    window->window_ = nullptr;
    window->content_ = nullptr;
    if (window->on_gone_)
        window->on_gone_();
}

gboolean GtkMainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // changed_mask names the bits that changed and new_window_state holds their present values.
    // Iconified in the first but not in the second means that the window has just come back.
    bool was_iconified = event->changed_mask & GDK_WINDOW_STATE_ICONIFIED &&
                         !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
    if (was_iconified && window->handler_)
        window->handler_(WindowEvent::Restored);
    return FALSE;
}

gboolean GtkMainWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // Double and triple clicks raise extra events of other types besides the plain presses; they
    // are skipped, so press_ describes a plain press.
    if (event->type == GDK_BUTTON_PRESS) {
        // Root coordinates and the event's time are kept because the window manager needs them to
        // take over the drag.
        window->press_ = Press{
            .button = event->button,
            .root_x = static_cast<gint>(event->x_root),
            .root_y = static_cast<gint>(event->y_root),
            .time = event->time,
        };
    }
    return FALSE;  // the page gets the press as well
}

gboolean GtkMainWindow::on_release(GtkWidget*, GdkEventButton*, gpointer self)
{
    // The release of whichever button ends the chance to drag, so a late start_dragging does
    // nothing.
    static_cast<GtkMainWindow*>(self)->press_.reset();
    return FALSE;
}

void GtkMainWindow::on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // A widget without a real layout yet can get a 1 by 1 allocation, which must not count as a
    // size.
    if (allocation->width > 1 && allocation->height > 1) {
        window->last_content_size_ = WindowSize{
            .width = static_cast<std::uint32_t>(allocation->width),
            .height = static_cast<std::uint32_t>(allocation->height),
        };
    }
}

Result<void> GtkMainWindow::gone() const { return fail("the window no longer exists"); }

// At least 1, so set_inner_size cannot divide by zero; also 1 once the window is gone, when no
// factor can be asked for.
int GtkMainWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1; }

Result<void> GtkMainWindow::show()
{
    if (!window_)
        return gone();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Result<void> GtkMainWindow::hide()
{
    if (!window_)
        return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> GtkMainWindow::unminimize()
{
    if (!window_)
        return gone();
    gtk_window_deiconify(window_);
    return {};
}

Result<void> GtkMainWindow::set_focus()
{
    if (!window_)
        return gone();
    // Presenting also shows a hidden window and brings back a minimized one.
    gtk_window_present(window_);
    return {};
}

Result<void> GtkMainWindow::maximize()
{
    if (!window_)
        return gone();
    gtk_window_maximize(window_);
    return {};
}

Result<void> GtkMainWindow::set_inner_size(WindowSize size)
{
    if (!window_)
        return gone();
    int factor = scale();
    // The division rounds down: at scale 2 a width of 1281 becomes 640, which inner_size would
    // report as 1280. GTK needs at least 1, so tiny sizes are raised to it.
    int width = std::max(1, static_cast<int>(size.width / static_cast<unsigned>(factor)));
    int height = std::max(1, static_cast<int>(size.height / static_cast<unsigned>(factor)));
    // Before the window is shown this is its starting size, so centring applies to it.
    gtk_window_set_default_size(window_, width, height);
    // For a window already shown the default size no longer counts, so it is resized as well.
    gtk_window_resize(window_, width, height);
    return {};
}

Result<WindowSize> GtkMainWindow::inner_size()
{
    // The content's last allocation: still known while the window is being destroyed.
    if (!last_content_size_)
        return fail("the window has no size yet");
    // The stored size is in logical pixels: 800 by 600 at scale 2 is answered as 1600 by 1200.
    auto factor = static_cast<std::uint32_t>(scale());
    return WindowSize{.width = last_content_size_->width * factor, .height = last_content_size_->height * factor};
}

Result<bool> GtkMainWindow::is_maximized()
{
    // gone() is a Result<void>, so only its error can be passed on in a Result<bool>.
    if (!window_)
        return gone().error();
    return static_cast<bool>(gtk_window_is_maximized(window_));
}

Result<bool> GtkMainWindow::is_visible()
{
    if (!window_)
        return gone().error();
    // This is the widget's own flag: a minimized window still counts as visible.
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<void> GtkMainWindow::minimize()
{
    if (!window_)
        return gone();
    gtk_window_iconify(window_);
    return {};
}

Result<void> GtkMainWindow::toggle_maximize()
{
    if (!window_)
        return gone();
    // A window that may not be maximized is left alone, and that counts as success, not failure.
    if (!config_.resizable || !config_.maximizable)
        return {};
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
    return {};
}

Result<void> GtkMainWindow::request_close()
{
    if (!window_)
        return gone();
    gtk_window_close(window_);  // raises delete-event, which the handler may refuse
    return {};
}

Result<void> GtkMainWindow::start_dragging()
{
    if (!window_)
        return gone();
    // The page asks after its mousedown; a button already released must not start a drag
    // that would then follow the pointer until the next click.
    if (!press_)
        return {};
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_->button), press_->root_x, press_->root_y,
                               press_->time);
    // The window manager now has the pointer, and the release may never reach on_release. Clearing
    // here keeps one press from starting two drags.
    press_.reset();
    return {};
}

}  // namespace dravin
