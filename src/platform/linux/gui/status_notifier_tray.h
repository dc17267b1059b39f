#pragma once
// The tray icon as our own StatusNotifierItem on the session bus, with its menu exported
// through libdbusmenu. The item is not a menu (ItemIsMenu false): a host sends a left click
// as Activate and opens the menu on the right button. Hosts find the item through the
// StatusNotifierWatcher; we register with it whenever one appears, so a restarted watcher
// (a restarted panel) gets the item again. Without a watcher or a session bus the program
// runs on without a tray and says so once on standard error. Whether a host shows the icon
// is the watcher's IsStatusNotifierHostRegistered, followed through its host signals.

#include "platform/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace dravin {

inline constexpr const char* status_notifier_item_path = "/StatusNotifierItem";
inline constexpr const char* status_notifier_menu_path = "/MenuBar";

class StatusNotifierTray final : public TrayHost {
public:
    // `id` is the item's Id property (the application identifier). `bus` is the program's
    // session bus connection (held while the tray lives); null when there is none, and then
    // `no_bus_why` says why.
    StatusNotifierTray(std::string id, GDBusConnection* bus, std::string no_bus_why = {});
    ~StatusNotifierTray() override;
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    Result<void> build(TraySpec spec) override;
    bool has_host() const override { return host_present_; }

    // The bus name the item is published under ("org.kde.StatusNotifierItem-PID-N").
    const std::string& bus_name() const { return bus_name_; }
    // The menu the ContextMenu call pops up; null before build. For tests.
    GtkWidget* context_menu() const { return menu_; }
    // Whether the program was told on standard error that it runs without a tray.
    bool told_no_tray() const { return said_no_tray_; }

private:
    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error, gpointer self);
    static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                                  const gchar* interface, const gchar* signal, GVariant* parameters, gpointer self);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
    static void on_gtk_item(GtkMenuItem* item, gpointer self);
    static void on_dbusmenu_item(DbusmenuMenuitem* item, guint timestamp, gpointer self);

    void build_menus();
    void pop_up_menu(GVariant* parameters);
    void register_with_watcher();
    void say_no_tray(const std::string& why);
    void ask_for_host();
    void set_host(bool present);

    std::string id_;
    std::string bus_name_;
    std::string no_bus_why_;
    TraySpec spec_;
    GVariant* icon_pixmap_ = nullptr;  // a(iiay), ARGB32 in network byte order
    GDBusConnection* bus_ = nullptr;
    guint object_id_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    guint host_signals_id_ = 0;
    GCancellable* host_query_ = nullptr;
    bool host_present_ = false;
    bool name_owned_ = false;
    bool watcher_present_ = false;
    bool said_no_tray_ = false;
    DbusmenuServer* menu_server_ = nullptr;
    DbusmenuMenuitem* menu_root_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace dravin
