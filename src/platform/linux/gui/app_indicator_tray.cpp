/*
 * Builds a tray indicator with its menu once and reports the id of a chosen entry to the callback
 * in the spec. build writes the icon to disk first, because the indicator finds it by name in a
 * folder, then makes the menu and last the indicator that carries it. The spec stays in the
 * object, since on_item calls its on_menu after build has returned. The menu items hold a plain
 * pointer to this object, so it must be alive whenever one is activated.
 */
#include "platform/linux/gui/app_indicator_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <glib/gstdio.h>

namespace dravin {
namespace {

constexpr const char* icon_name = "dravin-tray";
constexpr const char* item_id_key = "dravin-item-id";

Result<void> write_icon(const IconImage& icon, const std::string& folder)
{
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return fail(os_error_text(errno));
    // The pixbuf borrows the pixels and has no function to free them, so the image must live until
    // the unref below. A row is width * 4 bytes: 128 for a width of 32.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    if (!pixbuf)
        return fail("the tray icon could not be made");
    std::string path = folder + "/" + icon_name + ".png";
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        // The message is copied before g_clear_error frees it.
        std::string text = error ? error->message : "the tray icon could not be written";
        g_clear_error(&error);
        return fail(text);
    }
    return {};
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(std::string id, std::string icon_folder)
    : id_(std::move(id)), icon_folder_(std::move(icon_folder))
{
}

AppIndicatorTray::~AppIndicatorTray()
{
    if (indicator_)
        g_object_unref(indicator_);
}

Result<void> AppIndicatorTray::build(TraySpec spec)
{
    if (indicator_)
        return fail("the tray is already built");
    // A short pixel buffer would be read past its end while saving: 32 by 32 pixels need 4096
    // bytes.
    if (spec.icon.width == 0 || spec.icon.rgba.size() < std::size_t{spec.icon.width} * spec.icon.height * 4)
        return fail("the tray icon is empty");
    if (auto written = write_icon(spec.icon, icon_folder_); !written)
        return written;
    // Nothing is kept before the icon is written, so build can be tried again after a failed
    // write.
    spec_ = std::move(spec);

    menu_ = gtk_menu_new();
    GtkWidget* show_item = nullptr;
    for (const auto& entry : spec_.menu) {
        GtkWidget* item = nullptr;
        if (entry.is_separator()) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            // The item owns this copy of the id and frees it with itself, so on_item needs no
            // lookup in the spec.
            g_object_set_data_full(G_OBJECT(item), item_id_key, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(&AppIndicatorTray::on_item), this);
            // The first entry that is not a separator becomes the middle-button target, so the
            // order of the menu matters.
            if (!show_item)
                show_item = item;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    // Menu items start hidden in GTK 3; without this the menu would have nothing to show.
    gtk_widget_show_all(menu_);

    indicator_ = app_indicator_new_with_path(id_.c_str(), icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_folder_.c_str());
    if (!indicator_)
        return fail("the tray icon could not be created");
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    if (show_item)
        app_indicator_set_secondary_activate_target(indicator_, show_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void AppIndicatorTray::on_item(GtkMenuItem* item, gpointer self)
{
    auto* tray = static_cast<AppIndicatorTray*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
    if (id && tray->spec_.on_menu)
        tray->spec_.on_menu(id);
}

}  // namespace dravin
