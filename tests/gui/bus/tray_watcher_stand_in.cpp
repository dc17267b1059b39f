// A stand-in StatusNotifierWatcher for the desktop executable's tray check. It waits for an
// item to register, then acts as a panel would: reads the tooltip and the exported menu,
// left-clicks the icon (Activate) and clicks "Выход" in the menu. It prints what it saw,
// one fact a line, and ends.

#include "bus_stand_in.h"

#include <cstdio>
#include <string>

namespace {

using dravin::testing::BusStandIn;

constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Makes one blocking call with a limit of 5 seconds. A failure prints a "failed" line and returns
// null, so the caller leaves out that fact and goes on with the next step. A non-null reply
// belongs to the caller.
GVariant* call(GDBusConnection* bus, const std::string& service, const char* path, const char* interface,
               const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::printf("failed %s: %s\n", method, error ? error->message : "?");
        g_clear_error(&error);
    }
    return reply;
}

// As a panel, the watcher has a host that shows the icons.
GVariant* panel_host(const std::string& name)
{
    return name == "IsStatusNotifierHostRegistered" ? g_variant_new_boolean(TRUE) : nullptr;
}

}  // namespace

// Returns 2 when the name could not be acquired and 3 when no item registered within 60 seconds.
// After that it returns 0 even if a call to the item failed, so the printed lines, not the exit
// code, tell how the item behaved.
int main()
{
    BusStandIn watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml, nullptr, panel_host);
    if (!watcher.owned())
        return 2;
    std::printf("watching\n");
    // Output to a pipe is buffered, so without the flush a reader waiting for this line would not
    // see it while the program waits below.
    std::fflush(stdout);
    if (!watcher.wait_for_calls("RegisterStatusNotifierItem", 1, std::chrono::seconds(60)))
        return 3;
    auto calls = watcher.calls_of("RegisterStatusNotifierItem");
    const gchar* registered = nullptr;
    g_variant_get(calls[0], "(&s)", &registered);
    // Copied because `registered` points into the recorded call's parameters.
    std::string service = registered;
    std::printf("registered\n");

    // The panel's calls use the process's shared session connection, while the watcher serves on a
    // connection of its own.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"))) {
        GVariant* tooltip = nullptr;
        g_variant_get(reply, "(v)", &tooltip);
        const gchar* title = nullptr;
        g_variant_get_child(tooltip, 2, "&s", &title);
        // Printed before the unrefs because the title is borrowed from the tooltip.
        std::printf("tooltip %s\n", title);
        g_variant_unref(tooltip);
        g_variant_unref(reply);
    }

    // Stays -1 when the layout call fails or no item is labelled "Выход", and the click at the end
    // is then left out.
    int quit_id = -1;
    if (GVariant* layout = call(bus, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))) {
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        std::string shown;
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
            gint32 id = 0;
            GVariant* properties = nullptr;
            GVariant* grandchildren = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
            const gchar* text = nullptr;
            const gchar* type = nullptr;
            std::string item = "-";
            // An item keeps "-" when it is a separator or has no label. Entries are joined with
            // bars, so an open item, a separator and a quit item print as "menu Открыть
            // Dravin|-|Выход".
            if (!(g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator") &&
                g_variant_lookup(properties, "label", "&s", &text))
                item = text;
            if (item == "Выход")
                quit_id = id;
            shown += (shown.empty() ? "" : "|") + item;
        }
        std::printf("menu %s\n", shown.c_str());
    }

    if (GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", 0, 0))) {
        std::printf("activated\n");
        g_variant_unref(reply);
    }
    std::fflush(stdout);
    // Gives the program half a second to act on Activate before it is told to quit.
    g_usleep(500 * 1000);
    if (quit_id >= 0) {
        // "quit clicked" is printed only if the reply arrives; a program that leaves the bus
        // before answering gives a "failed Event" line instead.
        if (GVariant* reply = call(bus, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u))) {
            std::printf("quit clicked\n");
            g_variant_unref(reply);
        }
    }
    std::fflush(stdout);
    return 0;
}
