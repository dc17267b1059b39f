// dravin-fake-file-manager: a stand-in for the desktop's file manager on a private D-Bus
// session. It owns org.freedesktop.FileManager1, appends every URI that ShowFolders is
// asked to show to the file named by its first argument (one per line), and creates the
// file named by its second argument once it owns the name.

#include <gio/gio.h>

#include <fstream>
#include <string>

namespace {

const char* introspection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

std::string record_path;
std::string ready_path;

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "ShowFolders") == 0) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::ofstream record(record_path, std::ios::app);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri))
            record << uri << '\n';
        g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable vtable = {handle_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data)
{
    auto* node = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) { std::ofstream(ready_path) << "ready\n"; }

void on_lost(GDBusConnection*, const gchar*, gpointer) { std::exit(3); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    record_path = argv[1];
    ready_path = argv[2];
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, node, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
