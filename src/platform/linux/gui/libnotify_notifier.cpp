#include "platform/linux/gui/libnotify_notifier.h"

#include <libnotify/notify.h>

namespace dravin {
namespace {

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

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(const std::string& app_name) : ready_(notify_init(app_name.c_str())) {}

LibnotifyNotifier::~LibnotifyNotifier()
{
    if (ready_)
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
    if (!ready_)
        return;
    std::string summary(title);
    std::string text = notification_body_for_server(body, server_reads_body_markup());
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error))
        g_clear_error(&error);
    g_object_unref(notification);
}

}  // namespace dravin
