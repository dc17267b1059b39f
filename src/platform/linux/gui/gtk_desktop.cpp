#include "platform/linux/gui/gtk_desktop.h"

namespace dravin {
namespace {

// Time for the tool runners' 100 ms poll to see the cancel flags that quitting sets, so the
// tools' process groups are killed before we go.
constexpr guint exit_grace_ms = 250;

}  // namespace

Result<std::unique_ptr<GtkDesktop>> GtkDesktop::create(const AppContext& context, MainThread& main_thread,
                                                       GtkFileDialogs& dialogs, WebKitPageView::Trace trace,
                                                       WebKitPageView::Automation automation)
{
    if (context.config.windows.empty())
        return fail("the configuration has no window");
    // The program's name on the display (WM_CLASS, matching the .desktop file) and the folder
    // name the web view keeps its storage under, beside our own files.
    g_set_prgname(context.config.identifier.c_str());
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot open the display";
        g_clear_error(&error);
        return fail(text);
    }
    return std::unique_ptr<GtkDesktop>(
        new GtkDesktop(context, main_thread, dialogs, std::move(trace), std::move(automation)));
}

GtkDesktop::GtkDesktop(const AppContext& context, MainThread& main_thread, GtkFileDialogs& dialogs,
                       WebKitPageView::Trace trace, WebKitPageView::Automation automation)
    : context_(context), window_config_(context.config.windows.front())
{
    g_set_application_name(context.config.product_name.c_str());
    window_ = std::make_unique<GtkMainWindow>(window_config_, context.default_window_icon);
    page_ = std::make_unique<WebKitPageView>(context, main_thread, std::move(trace), std::move(automation));
    window_->set_content(page_->widget());
    window_->set_on_gone([this] {
        // The application ends with its last window.
        begin_ending();
        page_->stop_reloading();
        gtk_main_quit();
    });
    page_->set_on_give_up([this](const std::string& message) { window_->show_message(message); });
    GtkWidget* toplevel = gtk_widget_get_toplevel(page_->widget());
    dialogs.set_parent(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
    page_->load_page(window_config_.page);
}

GtkDesktop::~GtkDesktop()
{
    // The window goes first: it holds the page's widget.
    window_.reset();
    page_.reset();
}

MainWindow* GtkDesktop::find_window(std::string_view label)
{
    if (label != window_config_.label || !window_->exists())
        return nullptr;
    return window_.get();
}

void GtkDesktop::exit(int code)
{
    if (exiting_)
        return;
    exiting_ = true;
    exit_code_ = code;
    begin_ending();
    page_->stop_reloading();
    if (window_->exists())
        (void)window_->hide();
    g_timeout_add(exit_grace_ms, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

void GtkDesktop::begin_ending()
{
    if (auto on_ending = std::exchange(on_ending_, nullptr))
        on_ending();
}

int GtkDesktop::run()
{
    window_->present_at_start();
    gtk_main();
    page_->stop_reloading();
    return exit_code_;
}

}  // namespace dravin
