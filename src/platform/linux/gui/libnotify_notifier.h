#pragma once
// System notifications through libnotify (the desktop's notification service on D-Bus).
// libnotify waits for the service's answers, so notifications are shown from a thread of
// their own, in the order they were given: a service that does not answer never holds up
// the caller.

#include "platform/notifier.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace dravin {

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(const std::string& app_name);
    // Waits a short while for notifications still being handed over.
    ~LibnotifyNotifier() override;
    LibnotifyNotifier(const LibnotifyNotifier&) = delete;
    LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;
    // Queues the notification and returns; a failure (no notification service) is dropped.
    // Any thread.
    void show(std::string_view title, std::string_view body) override;

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

// The body as the server is sent it: escaped for a server that reads body markup.
std::string notification_body_for_server(std::string_view body, bool server_reads_markup);

}  // namespace dravin
