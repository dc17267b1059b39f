#include "platform/linux/gui/session_bus.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace dravin {
namespace {

// Shared by the waiting main thread and the connecting thread, which may outlive the wait.
struct Attempt {
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
    bool abandoned = false;
    GDBusConnection* connection = nullptr;
    std::string failure;
};

}  // namespace

SessionBus SessionBus::connect(std::chrono::milliseconds bound)
{
    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt] {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        std::lock_guard guard(attempt->lock);
        if (connection) {
            // A bus that goes away later must not end the program with it.
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            if (attempt->abandoned)
                g_object_unref(connection);
            else
                attempt->connection = connection;
        } else {
            attempt->failure = error && error->message ? error->message : "no session bus";
        }
        g_clear_error(&error);
        attempt->done = true;
        attempt->done_changed.notify_all();
    }).detach();

    SessionBus bus;
    std::unique_lock guard(attempt->lock);
    if (!attempt->done_changed.wait_for(guard, bound, [&] { return attempt->done; })) {
        // The thread stays blocked on the stuck bus; it holds nothing of ours.
        attempt->abandoned = true;
        bus.failure_ = "the session bus did not answer within " + std::to_string(bound.count()) + " ms";
        return bus;
    }
    bus.connection_ = std::exchange(attempt->connection, nullptr);
    bus.failure_ = std::move(attempt->failure);
    return bus;
}

SessionBus::~SessionBus()
{
    if (connection_)
        g_object_unref(connection_);
}

SessionBus::SessionBus(SessionBus&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), failure_(std::move(other.failure_))
{
}

SessionBus& SessionBus::operator=(SessionBus&& other) noexcept
{
    if (this != &other) {
        if (connection_)
            g_object_unref(connection_);
        connection_ = std::exchange(other.connection_, nullptr);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

}  // namespace dravin
