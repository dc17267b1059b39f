#include "platform/linux/gui/libnotify_notifier.h"

#include <libnotify/notify.h>

namespace dravin {

LibnotifyNotifier::LibnotifyNotifier(const std::string& app_name) : ready_(notify_init(app_name.c_str())) {}

LibnotifyNotifier::~LibnotifyNotifier()
{
    if (ready_)
        notify_uninit();
}

void LibnotifyNotifier::show(std::string_view title, std::string_view body)
{
    if (!ready_)
        return;
    std::string summary(title);
    std::string text(body);
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error))
        g_clear_error(&error);
    g_object_unref(notification);
}

}  // namespace dravin
