#pragma once
// The program's one connection to the desktop's session bus, made once at start-up. The
// connection is made on a thread of its own and waited for with a bound: a bus that accepts
// the connection and then never answers (a stopped daemon, a broken proxy) leaves the program
// without a bus instead of freezing its main loop. Whatever needs the session bus on the main
// thread (the tray, the single-instance name) takes this connection, never GLib's own
// g_bus_get_sync, which would wait for the same stuck connection without a bound.

#include <gio/gio.h>

#include <chrono>
#include <string>

namespace dravin {

// The desktop's bus answers at once; this only bounds a broken session.
inline constexpr std::chrono::milliseconds session_bus_bound{3000};

class SessionBus {
public:
    // Connects with at most `bound` of waiting. Call from the main thread, once.
    static SessionBus connect(std::chrono::milliseconds bound = session_bus_bound);
    SessionBus() = default;
    ~SessionBus();
    SessionBus(SessionBus&& other) noexcept;
    SessionBus& operator=(SessionBus&& other) noexcept;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The connection; null when no bus answered in time.
    GDBusConnection* connection() const { return connection_; }
    // Why there is no connection ("" when there is one).
    const std::string& failure() const { return failure_; }

private:
    GDBusConnection* connection_ = nullptr;
    std::string failure_;
};

}  // namespace dravin
