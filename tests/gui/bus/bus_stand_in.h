#pragma once
// A stand-in service on the session bus for the desktop glue's tests: it owns a well-known
// name on a connection of its own, answers method calls on one object from a thread of its
// own (so a caller that blocks on the bus cannot block it), and records every call.
// Stopping it closes its connection, so the name vanishes as when the real service quits.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravin::testing {

// The freedesktop notification server's interface, as the stand-in servers serve it.
inline constexpr const char* notifications_xml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

struct BusCall {
    std::string sender;
    std::string method;
    GVariant* parameters = nullptr;  // owned by the stand-in
};

class BusStandIn {
public:
    // Answers a call with the reply's value (a tuple) or null for an empty reply.
    using Answer = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

    // A property's value (a reference the stand-in takes), or null when it has none.
    using Property = std::function<GVariant*(const std::string& name)>;

    BusStandIn(std::string name, std::string path, std::string introspection, Answer answer,
               Property property = nullptr);
    ~BusStandIn();
    BusStandIn(const BusStandIn&) = delete;
    BusStandIn& operator=(const BusStandIn&) = delete;

    // Whether the name was acquired within a few seconds.
    bool owned();
    // Waits until at least `count` calls of `method` arrived; answers whether they did.
    bool wait_for_calls(const std::string& method, std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The parameters of every call of `method` so far, in order (references added).
    std::vector<GVariant*> calls_of(const std::string& method);
    // Emits a signal of the object's interface (parameters a tuple or null, reference taken).
    void emit(const std::string& signal, GVariant* parameters);
    void stop();

private:
    void run();
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                     const gchar* property, GError** error, gpointer self);

    std::string name_;
    std::string path_;
    std::string introspection_;
    Answer answer_;
    Property property_;
    std::string interface_;
    GDBusConnection* connection_ = nullptr;  // while the stand-in runs
    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<BusCall> calls_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// Runs the default main context (the program's main loop) until `done` holds or the limit
// passes; answers whether it holds.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A method call on the session bus answered while the default main context runs, so the
// object called may live on it. Null when the call failed (its text in `error`).
GVariant* call_on_bus(const std::string& destination, const std::string& path, const std::string& interface,
                      const std::string& method, GVariant* parameters, std::string* error = nullptr);

}  // namespace dravin::testing
