/*
 * Plays a D-Bus service on the session bus from a thread of its own, and offers helpers for a test
 * to call it and wait. The thread connects, registers one object, requests the name and runs a
 * main loop on a private context, where incoming calls are answered and recorded. The test's
 * thread emits signals and reads the recorded calls, so those, the connection and the owned and
 * failed flags are shared under one mutex. owned() tells when the name has been acquired, so it
 * comes before the first call by that name.
 */
#include "bus_stand_in.h"

namespace dravin::testing {

BusStandIn::BusStandIn(std::string name, std::string path, std::string introspection, Answer answer,
                       Property property)
    : name_(std::move(name)), path_(std::move(path)), introspection_(std::move(introspection)),
      answer_(std::move(answer)), property_(std::move(property))
{
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Started last, because run() uses the context and the loop at once.
    thread_ = std::thread([this] { run(); });
}

BusStandIn::~BusStandIn()
{
    stop();
    // The thread has been joined by now, so the references that on_call() took are dropped without
    // the lock.
    for (auto& call : calls_)
        g_variant_unref(call.parameters);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void BusStandIn::stop()
{
    // A second call finds the thread already joined and does nothing, so a test may stop the
    // service early and the destructor can still call this.
    if (!thread_.joinable())
        return;
    // The quit is queued on the thread's context rather than called from here. A
    // g_main_loop_quit() made before g_main_loop_run() would be lost and the join would hang; a
    // queued one waits until the loop turns.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
}

void BusStandIn::run()
{
    // GIO delivers method calls and name callbacks to the context that is the thread default at
    // registration, so this has to precede everything below.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A private connection, not the shared one from g_bus_get_sync(): it has its own unique name
    // on the bus, and closing it leaves the process's shared connection alone.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_.c_str(), &error);
    if (!connection || !node) {
        g_clear_error(&error);
        std::lock_guard lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    } else {
        static const GDBusInterfaceVTable vtable = {&BusStandIn::on_call, &BusStandIn::on_get_property, nullptr,
                                                    {}};
        {
            // Set together under the lock, so emit() never sees a connection without its interface
            // name. Only the first interface of the introspection XML is served, so it must
            // describe at least one.
            std::lock_guard lock(mutex_);
            interface_ = node->interfaces[0]->name;
            connection_ = connection;
        }
        g_dbus_connection_register_object(connection, path_.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        g_bus_own_name_on_connection(
            connection, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* stand_in = static_cast<BusStandIn*>(self);
                std::lock_guard lock(stand_in->mutex_);
                stand_in->owned_ = true;
                stand_in->changed_.notify_all();
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* stand_in = static_cast<BusStandIn*>(self);
                std::lock_guard lock(stand_in->mutex_);
                stand_in->failed_ = true;
                stand_in->changed_.notify_all();
            },
            this, nullptr);
        g_main_loop_run(loop_);
        {
            // Cleared before the connection is closed, so an emit() from another thread sends
            // nothing from here on.
            std::lock_guard lock(mutex_);
            connection_ = nullptr;
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
    }
    if (node)
        g_dbus_node_info_unref(node);
    if (connection)
        g_object_unref(connection);
    // Whatever the closed connection still had queued for this context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

void BusStandIn::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* stand_in = static_cast<BusStandIn*>(self);
    // Runs before the lock is taken, so an answer may itself call emit(), which locks the same
    // mutex. Without an answer function the reply is null, which GIO sends as an empty tuple.
    GVariant* reply = stand_in->answer_ ? stand_in->answer_(method, parameters) : nullptr;
    {
        std::lock_guard lock(stand_in->mutex_);
        // Recorded before the reply goes out: a caller that has its reply will find the call in
        // calls_of(). The extra reference keeps the parameters alive after this invocation ends.
        stand_in->calls_.push_back({sender ? sender : "", method, g_variant_ref(parameters)});
        stand_in->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* BusStandIn::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer self)
{
    auto* stand_in = static_cast<BusStandIn*>(self);
    GVariant* value = stand_in->property_ ? stand_in->property_(property) : nullptr;
    // GIO requires an error to be set whenever a property getter returns null.
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
}

void BusStandIn::emit(const std::string& signal, GVariant* parameters)
{
    std::lock_guard lock(mutex_);
    // Takes over a floating variant, so it is released below even when there is no connection to
    // consume it.
    if (parameters)
        g_variant_ref_sink(parameters);
    if (connection_)
        g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface_.c_str(), signal.c_str(),
                                      parameters, nullptr);
    if (parameters)
        g_variant_unref(parameters);
}

bool BusStandIn::owned()
{
    std::unique_lock lock(mutex_);
    // Wakes on success or failure, or after 5 seconds; failure and timeout both give false unless
    // the name was owned.
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return owned_ || failed_; });
    return owned_;
}

bool BusStandIn::wait_for_calls(const std::string& method, std::size_t count, std::chrono::milliseconds limit)
{
    // The calls may come from the main loop of the thread that waits here.
    return iterate_until(
        [&] {
            std::lock_guard lock(mutex_);
            std::size_t seen = 0;
            for (const auto& call : calls_)
                seen += call.method == method ? 1 : 0;
            // Counts from the start of the recording, not from this wait: after two earlier calls,
            // waiting for one more means passing 3.
            return seen >= count;
        },
        limit);
}

// Each returned variant carries a new reference that the caller must release.
std::vector<GVariant*> BusStandIn::calls_of(const std::string& method)
{
    std::lock_guard lock(mutex_);
    std::vector<GVariant*> found;
    for (const auto& call : calls_) {
        if (call.method == method)
            found.push_back(g_variant_ref(call.parameters));
    }
    return found;
}

// Turns the global default context, so it belongs on the thread that owns that context. The
// condition is tested before the deadline, so one that already holds succeeds even with a limit of
// zero.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Sleeps only when nothing was dispatched; the short nap also lets conditions changed by
        // other threads be noticed without a wakeup.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns the reply, which the caller must unref, or null with the reason in `error`. The call is
// asynchronous and the default context keeps turning meanwhile, so an object served from this same
// thread can answer it.
GVariant* call_on_bus(const std::string& destination, const std::string& path, const std::string& interface,
                      const std::string& method, GVariant* parameters, std::string* error)
{
    struct Pending {
        bool done = false;
        GVariant* result = nullptr;
        std::string error;
    } pending;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        if (error)
            *error = "no session bus";
        return nullptr;
    }
    g_dbus_connection_call(
        bus, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            GError* failure = nullptr;
            waiting->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
            if (failure) {
                waiting->error = failure->message;
                g_error_free(failure);
            }
            waiting->done = true;
        },
        &pending);
    // One second longer than the call's own 5000 ms timeout, so that a timed-out call still
    // reaches its callback while `pending` is on the stack.
    iterate_until([&] { return pending.done; }, std::chrono::seconds(6));
    g_object_unref(bus);
    if (error)
        *error = pending.error;
    return pending.result;
}

}  // namespace dravin::testing
