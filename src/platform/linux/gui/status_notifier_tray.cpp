/*
 * Puts an icon with a menu in the desktop's panel over D-Bus, as a StatusNotifierItem. build
 * publishes the item object and its exported menu, requests a bus name and starts watching for the
 * StatusNotifierWatcher; the rest happens in callbacks once the main loop runs. The item is
 * registered as soon as its name is owned and a watcher is present, whichever comes second. Host
 * presence is tracked apart from that and passed to the owner through on_host_changed. Clicks and
 * menu choices come back through on_icon and on_menu. Callbacks get the raw tray pointer, so the
 * destructor must detach them.
 */
#include "platform/linux/gui/status_notifier_tray.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <cstdio>
#include <unistd.h>

namespace dravin {
namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// Doubles as the watcher's interface name in the method calls, the property query and the signal
// match.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Key under which the items of both menus carry the id of their TraySpec entry; build_menus writes
// it and the two item handlers read it back.
constexpr const char* item_id_key = "dravin-item-id";
// The watcher answers at once; this only bounds a broken one.
constexpr int host_query_timeout_ms = 3000;

// GDBus checks incoming calls against this description before it calls our handlers, so a method
// or property missing here never reaches them. A property added here also needs a branch in
// on_get_property, and a new method needs a look at the fallback in on_method_call.
constexpr const char* item_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, because the returned interface
// points into the node. Null if the XML does not parse.
GDBusInterfaceInfo* item_interface_info()
{
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_introspection, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

// The host draws the icon from ARGB32 pixels in network byte order.
GVariant* icon_pixmap_of(const IconImage& icon)
{
    std::size_t pixels = std::size_t{icon.width} * icon.height;
    auto* argb = static_cast<guint8*>(g_malloc(pixels * 4));
    for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha moves from last to first: the RGBA pixel 10, 20, 30, 255 is written as 255, 10,
        // 20, 30. Writing single bytes gives the same order on every machine.
        argb[i * 4] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    // The variant takes over the buffer and frees it with g_free, so argb must not be freed here.
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, argb, pixels * 4, TRUE, g_free, argb);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                          bytes);
    // Sinking the floating reference gives the caller one of its own, which the destructor drops.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// The process id keeps programs apart and the counter keeps trays within one program apart: the
// first tray of process 4242 gets org.kde.StatusNotifierItem-4242-1, the second ends in -2.
std::string next_bus_name()
{
    static int items = 0;
    return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++items);
}

GVariant* no_pixmap()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Nothing is published before build. The tray takes its own reference on the connection, so the
// destructor can still withdraw everything through it; a null bus is allowed and no_bus_why then
// explains it.
StatusNotifierTray::StatusNotifierTray(std::string id, GDBusConnection* bus, std::string no_bus_why)
    : id_(std::move(id)), bus_name_(next_bus_name()), no_bus_why_(std::move(no_bus_why)),
      bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr)
{
}

// Each id is tested because build may have stopped early or never run. The bus reference goes only
// after everything registered on that connection has been withdrawn.
StatusNotifierTray::~StatusNotifierTray()
{
    if (bus_ && host_signals_id_)
        g_dbus_connection_signal_unsubscribe(bus_, host_signals_id_);
    // The cancelled query still calls on_host_answer later, but with the cancelled error, on which
    // it returns without touching the destroyed tray.
    if (host_query_)
        g_cancellable_cancel(host_query_);
    g_clear_object(&host_query_);
    if (watch_id_)
        g_bus_unwatch_name(watch_id_);
    if (own_id_)
        g_bus_unown_name(own_id_);
    if (bus_ && object_id_)
        g_dbus_connection_unregister_object(bus_, object_id_);
    if (bus_)
        g_object_unref(bus_);
    if (menu_server_)
        g_object_unref(menu_server_);
    if (menu_root_)
        g_object_unref(menu_root_);
    if (menu_)
        gtk_widget_destroy(menu_);
    if (icon_pixmap_)
        g_variant_unref(icon_pixmap_);
}

Result<void> StatusNotifierTray::build(TraySpec spec)
{
    // menu_ doubles as the mark that build has run. The checks up to here change nothing, so a
    // call refused for its icon can be repeated with a good one.
    if (menu_)
        return fail("the tray is already built");
    // Four bytes per pixel are needed, so a 32 by 32 icon must bring at least 4096 bytes;
    // icon_pixmap_of reads that many without checking again.
    if (spec.icon.width == 0 || spec.icon.height == 0 ||
        spec.icon.rgba.size() < std::size_t{spec.icon.width} * spec.icon.height * 4)
        return fail("the tray icon is empty");
    spec_ = std::move(spec);
    icon_pixmap_ = icon_pixmap_of(spec_.icon);
    build_menus();

    GError* error = nullptr;
    // A missing bus is not a failure: the program goes on without an icon, and build reports
    // success after saying so once.
    if (!bus_) {
        say_no_tray("no session bus (" + (no_bus_why_.empty() ? std::string("unknown") : no_bus_why_) + ")");
        return {};
    }
    // The null entry is the property setter; every property is declared read-only.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::on_method_call,
                                                &StatusNotifierTray::on_get_property, nullptr, {}};
    // The object and the menu are exported before the name is requested, so a host that learns the
    // name finds both in place.
    object_id_ = g_dbus_connection_register_object(bus_, status_notifier_item_path, item_interface_info(), &vtable,
                                                   this, nullptr, &error);
    if (!object_id_) {
        std::string text = error ? error->message : "the tray item could not be published";
        g_clear_error(&error);
        return fail(text);
    }
    menu_server_ = dbusmenu_server_new(status_notifier_menu_path);
    dbusmenu_server_set_root(menu_server_, menu_root_);
    own_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &StatusNotifierTray::on_name_acquired, nullptr, this, nullptr);
    // The null member subscribes to all the watcher's signals; on_watcher_signal picks out the two
    // about hosts.
    host_signals_id_ = g_dbus_connection_signal_subscribe(
        bus_, watcher_name, watcher_name, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &StatusNotifierTray::on_watcher_signal, this, nullptr);
    // GLib calls one of the two handlers soon after this even if nothing changes, so a desktop
    // without a watcher is noticed at start-up too.
    watch_id_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &StatusNotifierTray::on_watcher_appeared,
                                               &StatusNotifierTray::on_watcher_vanished, this, nullptr);
    return {};
}

// The same entries twice: exported for hosts that draw the menu themselves, and as a GTK
// menu for hosts that ask the item to show it (ContextMenu).
void StatusNotifierTray::build_menus()
{
    menu_root_ = dbusmenu_menuitem_new();
    menu_ = gtk_menu_new();
    // Takes over the new widget's floating reference, since no container will own this menu.
    g_object_ref_sink(menu_);
    for (const auto& entry : spec_.menu) {
        DbusmenuMenuitem* exported = dbusmenu_menuitem_new();
        GtkWidget* item = nullptr;
        if (entry.is_separator()) {
            dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            item = gtk_separator_menu_item_new();
        } else {
            dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            // The item owns this copy of the id and frees it with itself; separators get neither
            // an id nor a handler.
            g_object_set_data_full(G_OBJECT(exported), item_id_key, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(exported, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(&StatusNotifierTray::on_dbusmenu_item), this);
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            g_object_set_data_full(G_OBJECT(item), item_id_key, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(&StatusNotifierTray::on_gtk_item), this);
        }
        dbusmenu_menuitem_child_append(menu_root_, exported);
        // The root holds its own reference after the append, so ours is dropped.
        g_object_unref(exported);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    // For a GtkMenu this makes the items visible but does not open the menu.
    gtk_widget_show_all(menu_);
}

// Called when the name is acquired and whenever a watcher appears. The first of the two events
// finds the other flag unset and returns; the second sends the call. A watcher that restarts is
// told of the item again.
void StatusNotifierTray::register_with_watcher()
{
    if (!name_owned_ || !watcher_present_)
        return;
    // No callback is given, so the watcher's answer is ignored; whether an icon can be seen is
    // judged by ask_for_host.
    g_dbus_connection_call(bus_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

// Said at most once per tray, however often the watcher comes and goes.
void StatusNotifierTray::say_no_tray(const std::string& why)
{
    if (said_no_tray_)
        return;
    said_no_tray_ = true;
    std::fprintf(stderr, "Dravin: no tray icon: %s; running without it\n", why.c_str());
}

void StatusNotifierTray::on_name_acquired(GDBusConnection*, const gchar*, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->name_owned_ = true;
    tray->register_with_watcher();
}

void StatusNotifierTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcher_present_ = true;
    tray->register_with_watcher();
    tray->ask_for_host();
}

// Also runs when there was no watcher to begin with. The tray stays published, so a watcher that
// appears later is still served.
void StatusNotifierTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcher_present_ = false;
    tray->set_host(false);
    tray->say_no_tray("no StatusNotifierWatcher on the session bus");
}

void StatusNotifierTray::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* signal, GVariant*, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name(signal);
    if (name == "StatusNotifierHostRegistered")
        tray->set_host(true);
    else if (name == "StatusNotifierHostUnregistered")
        tray->ask_for_host();  // another host may still be there
}

// A watcher that cannot tell (no such property, no answer) counts as one without a host: the
// window is then minimised rather than hidden where nothing could bring it back.
void StatusNotifierTray::ask_for_host()
{
    if (host_query_)
        g_cancellable_cancel(host_query_);
    g_clear_object(&host_query_);
    // A cancelled cancellable stays cancelled, so each question needs a fresh one.
    host_query_ = g_cancellable_new();
    g_dbus_connection_call(bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, host_query_timeout_ms, host_query_,
                           &StatusNotifierTray::on_host_answer, this);
}

void StatusNotifierTray::on_host_answer(GObject* source, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // A newer question replaced this one, or the tray is gone: `self` may be too.
        g_error_free(error);
        return;
    }
    g_clear_error(&error);
    auto* tray = static_cast<StatusNotifierTray*>(self);
    bool registered = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The property arrives boxed in a variant of whatever type the watcher chose; anything but
        // a boolean counts as no host.
        registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    // The watcher may have vanished while the answer was on its way; without this test a late yes
    // would undo the no that on_watcher_vanished reported.
    tray->set_host(registered && tray->watcher_present_);
}

void StatusNotifierTray::set_host(bool present)
{
    if (present == host_present_)
        return;
    // Stored before the callback, so a nested call with the same value returns early instead of
    // reporting twice.
    host_present_ = present;
    if (spec_.on_host_changed)
        spec_.on_host_changed(present);
}

void StatusNotifierTray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    // Answer first: a handler may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view name(method);
    if (name == "Activate") {
        if (tray->spec_.on_icon)
            tray->spec_.on_icon(TrayIconEvent::LeftClickReleased);
    } else if (name == "ContextMenu") {
        // The remaining declared methods, SecondaryActivate and Scroll, fall to the last branch
        // and are reported as Other, without their arguments.
        tray->pop_up_menu(parameters);
    } else if (tray->spec_.on_icon) {
        tray->spec_.on_icon(TrayIconEvent::Other);
    }
}

GVariant* StatusNotifierTray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name(property);
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(tray->id_.c_str());
    if (name == "Title")
        return g_variant_new_string(tray->spec_.tooltip.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    // GDBus drops the reference it is handed, so an extra one keeps the stored pixmap alive for
    // later reads.
    if (name == "IconPixmap")
        return g_variant_ref(tray->icon_pixmap_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return no_pixmap();
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), tray->spec_.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(tray->spec_.menu_on_left_click);
    if (name == "Menu")
        return g_variant_new_object_path(status_notifier_menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

// At the screen point the host names (where its icon was clicked).
void StatusNotifierTray::pop_up_menu(GVariant* parameters)
{
    gint32 x = 0;
    gint32 y = 0;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
        g_variant_get(parameters, "(ii)", &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    if (!root)
        return;
    // A one-pixel rectangle with both anchors north-west puts the menu's top left corner on the
    // point: for 1200, 30 it opens there, to the right and down, unless GTK must move it to fit
    // the screen.
    GdkRectangle point{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void StatusNotifierTray::on_gtk_item(GtkMenuItem* item, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
    if (id && tray->spec_.on_menu)
        tray->spec_.on_menu(id);
}

// The counterpart of on_gtk_item for hosts that draw the menu themselves; both lead to the same
// on_menu with the same id, so the owner cannot tell which menu was used.
void StatusNotifierTray::on_dbusmenu_item(DbusmenuMenuitem* item, guint, gpointer self)
{
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), item_id_key));
    if (id && tray->spec_.on_menu)
        tray->spec_.on_menu(id);
}

}  // namespace dravin
