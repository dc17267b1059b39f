#include "platform/linux/gui/single_instance.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace dravin {
namespace {

// Cancels a cancellable when the bound passes, unless the work ended first.
class Deadline {
public:
    Deadline(GCancellable* cancellable, std::chrono::milliseconds bound) : shared_(std::make_shared<Shared>())
    {
        g_object_ref(cancellable);
        thread_ = std::thread([shared = shared_, cancellable, bound] {
            std::unique_lock guard(shared->lock);
            if (!shared->changed.wait_for(guard, bound, [&] { return shared->finished; }))
                g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard guard(shared_->lock);
            shared_->finished = true;
        }
        shared_->changed.notify_all();
        thread_.join();
    }

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool finished = false;
    };
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

std::string error_text(GError* error, const char* fallback)
{
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const SessionBus& bus, const std::string& application_id,
                                                      std::chrono::milliseconds bound)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    if (!bus.connection()) {
        instance->failure_ = bus.failure().empty() ? "no session bus" : bus.failure();
        return instance;
    }
    // GApplication takes the session bus through g_bus_get_sync, which answers the program's
    // connection: it is the bus's shared connection and is already made.
#if GLIB_CHECK_VERSION(2, 74, 0)
    constexpr GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
#else
    constexpr GApplicationFlags flags = G_APPLICATION_FLAGS_NONE;
#endif
    GApplication* application = g_application_new(application_id.c_str(), flags);
    GCancellable* cancellable = g_cancellable_new();
    GError* error = nullptr;
    bool registered = false;
    {
        Deadline deadline(cancellable, bound);
        registered = g_application_register(application, cancellable, &error);
        if (registered && g_application_get_is_remote(application)) {
            // Activate is sent without waiting for its answer; the flush waits until it is out.
            g_application_activate(application);
            if (!g_dbus_connection_flush_sync(bus.connection(), cancellable, &error))
                registered = false;
        }
    }
    g_object_unref(cancellable);
    if (!registered) {
        instance->failure_ = error_text(error, "the session bus did not answer");
        g_object_unref(application);
        return instance;
    }
    instance->role_ = g_application_get_is_remote(application) ? Role::HandedOver : Role::Primary;
    instance->application_ = application;
    return instance;
}

SingleInstance::~SingleInstance()
{
    if (!application_)
        return;
    if (activate_handler_)
        g_signal_handler_disconnect(application_, activate_handler_);
    g_object_unref(application_);
}

void SingleInstance::set_on_activate(std::function<void()> on_activate)
{
    on_activate_ = std::move(on_activate);
    if (application_ && role_ == Role::Primary && !activate_handler_)
        activate_handler_ = g_signal_connect(application_, "activate", G_CALLBACK(&on_activate_signal), this);
}

void SingleInstance::on_activate_signal(GApplication*, gpointer self)
{
    auto* instance = static_cast<SingleInstance*>(self);
    if (instance->on_activate_)
        instance->on_activate_();
}

}  // namespace dravin
