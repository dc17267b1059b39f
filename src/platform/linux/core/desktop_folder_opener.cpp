/*
 * Turns the folder into a file URI and offers it first to the session bus's file manager, then to
 * GIO's default handler. The bus route reports only whether it could hand the request over; its
 * error text is dropped, since a failure there just leads to the second route. The text the caller
 * sees comes from the URI conversion or from the default handler.
 */
#include "platform/linux/core/desktop_folder_opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace dravin {
namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";
constexpr const char* file_manager_path = "/org/freedesktop/FileManager1";
// The bus daemon answers at once; this only bounds a broken session.
constexpr int bus_query_timeout_ms = 2000;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The fallback covers a call that failed without setting an error or its message.
std::string error_text(const GError* error, const char* fallback)
{
    return error && error->message ? error->message : fallback;
}

// Whether a FileManager1 runs or can be started by the bus.
bool file_manager_available(GDBusConnection* bus)
{
    // The first of two questions: does a running process own the name? A failed call gives null
    // and falls through to the second question.
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", file_manager_name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, bus_query_timeout_ms, nullptr, nullptr);
    if (owned) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner)
            return true;
    }
    // A file manager that is not running still counts if the bus can start it, as the message sent
    // later then launches it. No answer here counts as unavailable.
    GVariant* activatable = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, bus_query_timeout_ms, nullptr, nullptr);
    if (!activatable)
        return false;
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(activatable, "(as)", &names);
    // "&s" lends a pointer into `activatable` without copying, so the names need no freeing but
    // the variant must stay alive until the loop ends.
    while (!found && g_variant_iter_next(names, "&s", &name))
        found = g_strcmp0(name, file_manager_name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(activatable);
    return found;
}

// ShowFolders is sent without waiting for its reply: a file manager may answer only once
// its window is up.
bool show_with_file_manager(const std::string& uri)
{
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !file_manager_available(bus.get()))
        return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GError* raw_error = nullptr;
    // The interface has the same name as the service, hence the repeated constant.
    GDBusMessage* message =
        g_dbus_message_new_method_call(file_manager_name, file_manager_path, file_manager_name, "ShowFolders");
    // "(ass)" is an array of strings followed by one string: the URIs, then a startup id. Building
    // the variant consumes `uris`, so the builder needs no clearing.
    g_dbus_message_set_body(message, g_variant_new("(ass)", &uris, ""));
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    bool sent = g_dbus_connection_send_message(bus.get(), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                               &raw_error);
    g_object_unref(message);
    // Wrapped only after the send, which is what fills the raw pointer.
    ErrorPtr error(raw_error);
    // Sending merely queues the message; the flush writes it out before this function drops its
    // reference to the connection.
    if (sent)
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    // True means the message was accepted for sending, not that a window appeared.
    return sent;
}

}  // namespace

Result<void> DesktopFolderOpener::open_folder(const std::filesystem::path& folder)
{
    GError* raw_error = nullptr;
    // The conversion needs an absolute path and escapes special characters; a relative path fails
    // here with GLib's text.
    gchar* raw_uri = g_filename_to_uri(folder.c_str(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (!raw_uri)
        return fail(error_text(error.get(), "Не удалось открыть папку"));
    std::string uri(raw_uri);
    g_free(raw_uri);

    if (show_with_file_manager(uri))
        return {};
    // GLib requires the error pointer to be null on entry to a call.
    raw_error = nullptr;
    // Starts the handler and returns; the handler's window is not waited for.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
        error.reset(raw_error);
        return fail(error_text(error.get(), "Не удалось открыть папку"));
    }
    return {};
}

}  // namespace dravin
