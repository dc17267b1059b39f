#include "platform/linux/gui/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace dravin {
namespace {

// More waiting notifications than this means the service is stuck; newer ones are dropped.
constexpr std::size_t queue_limit = 32;
// How long the end of the program waits for notifications still being handed over.
constexpr std::chrono::seconds drain_bound{2};

// Servers that read markup in the body would act on a "<" or "&" of an app's title; for
// them the body is escaped so it still shows as the plain text it is. The summary is plain
// text for every server.
bool server_reads_body_markup()
{
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next) {
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0)
            markup = true;
    }
    g_list_free_full(caps, g_free);
    return markup;
}

void show_now(const std::string& title, const std::string& body)
{
    std::string text = notification_body_for_server(body, server_reads_body_markup());
    NotifyNotification* notification = notify_notification_new(title.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error))
        g_clear_error(&error);
    g_object_unref(notification);
}

}  // namespace

// Shared with the showing thread, which may outlive the notifier when the service is stuck.
struct LibnotifyNotifier::Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<std::string, std::string>> waiting;
    bool busy = false;
    bool closing = false;

    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return closing || !waiting.empty(); });
            if (waiting.empty())
                return;
            auto [title, body] = std::move(waiting.front());
            waiting.pop_front();
            busy = true;
            guard.unlock();
            show_now(title, body);
            guard.lock();
            busy = false;
            changed.notify_all();
        }
    }
};

LibnotifyNotifier::LibnotifyNotifier(const std::string& app_name)
{
    // notify_init only records the name; the service is first asked on the showing thread.
    if (!notify_init(app_name.c_str()))
        return;
    queue_ = std::make_shared<Queue>();
    std::thread([queue = queue_] { queue->run(); }).detach();
}

LibnotifyNotifier::~LibnotifyNotifier()
{
    if (!queue_)
        return;
    std::unique_lock guard(queue_->lock);
    bool drained =
        queue_->changed.wait_for(guard, drain_bound, [this] { return queue_->waiting.empty() && !queue_->busy; });
    queue_->closing = true;
    queue_->changed.notify_all();
    guard.unlock();
    // libnotify is let go only when nothing can still be using it.
    if (drained)
        notify_uninit();
}

std::string notification_body_for_server(std::string_view body, bool server_reads_markup)
{
    if (!server_reads_markup)
        return std::string(body);
    gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    std::string text(escaped);
    g_free(escaped);
    return text;
}

void LibnotifyNotifier::show(std::string_view title, std::string_view body)
{
    if (!queue_)
        return;
    std::lock_guard guard(queue_->lock);
    if (queue_->waiting.size() >= queue_limit)
        return;
    queue_->waiting.emplace_back(std::string(title), std::string(body));
    queue_->changed.notify_all();
}

}  // namespace dravin
