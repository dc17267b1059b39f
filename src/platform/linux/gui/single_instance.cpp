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

// A few quick tries: an owner that is letting go may still hold the name for a moment after
// it stopped answering.
constexpr int claim_attempts = 10;
constexpr std::chrono::milliseconds attempt_pause{20};

// Where GApplication exports its interfaces: "/" and the id, dots made slashes and dashes
// underscores.
std::string object_path_of(const std::string& application_id)
{
    std::string path = "/" + application_id;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

// The owner went away or has stopped taking calls between our steps: the name is about to be
// free, so trying again is worth it.
bool owner_let_go(const GError* error)
{
    for (auto code : {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_NO_REPLY,
                      G_DBUS_ERROR_UNKNOWN_METHOD, G_DBUS_ERROR_UNKNOWN_OBJECT, G_DBUS_ERROR_UNKNOWN_INTERFACE}) {
        if (g_error_matches(error, G_DBUS_ERROR, code))
            return true;
    }
    return false;
}

std::string error_text(GError* error, GCancellable* cancellable, std::chrono::milliseconds bound)
{
    std::string text = g_cancellable_is_cancelled(cancellable)
                           ? "no answer on the session bus within " + std::to_string(bound.count()) + " ms"
                       : error && error->message ? error->message
                                                 : "the session bus did not answer";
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
    const std::string object_path = object_path_of(application_id);
    GCancellable* cancellable = g_cancellable_new();
    Deadline deadline(cancellable, bound);
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(attempt_pause);
        GApplication* application = g_application_new(application_id.c_str(), flags);
        GError* error = nullptr;
        // A later start's registration also asks the owner for its actions.
        if (!g_application_register(application, cancellable, &error)) {
            g_object_unref(application);
            bool again = owner_let_go(error) && !g_cancellable_is_cancelled(cancellable);
            instance->role_ = again ? Role::Unanswered : Role::Unclaimed;
            instance->failure_ = error_text(error, cancellable, bound);
            if (!again)
                break;
            continue;
        }
        if (!g_application_get_is_remote(application)) {
            instance->role_ = Role::Primary;
            instance->failure_.clear();
            instance->application_ = application;
            break;
        }
        // Called here rather than by g_application_activate, which does not wait for the answer.
        GVariant* answer = g_dbus_connection_call_sync(
            bus.connection(), application_id.c_str(), object_path.c_str(), "org.gtk.Application", "Activate",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), G_VARIANT_TYPE_UNIT,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(bound.count()), cancellable, &error);
        g_object_unref(application);
        if (answer) {
            g_variant_unref(answer);
            instance->role_ = Role::HandedOver;
            instance->failure_.clear();
            break;
        }
        instance->role_ = Role::Unanswered;
        bool again = owner_let_go(error) && !g_cancellable_is_cancelled(cancellable);
        instance->failure_ = error_text(error, cancellable, bound);
        if (!again)
            break;
    }
    g_object_unref(cancellable);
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

void SingleInstance::release()
{
    if (!application_ || role_ != Role::Primary)
        return;
    if (activate_handler_)
        g_signal_handler_disconnect(application_, std::exchange(activate_handler_, 0));
    // Finalizing the application unexports its interfaces (a call already on its way is
    // answered with an error) and asks the bus to release the name without waiting for it.
    g_object_unref(std::exchange(application_, nullptr));
}

void SingleInstance::on_activate_signal(GApplication*, gpointer self)
{
    auto* instance = static_cast<SingleInstance*>(self);
    if (instance->on_activate_)
        instance->on_activate_();
}

}  // namespace dravin
