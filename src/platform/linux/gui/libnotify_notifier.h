#pragma once
// System notifications through libnotify (the desktop's notification service on D-Bus).

#include "platform/notifier.h"

#include <string>
#include <string_view>

namespace dravin {

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(const std::string& app_name);
    ~LibnotifyNotifier() override;
    // A failure (no notification service) is dropped.
    void show(std::string_view title, std::string_view body) override;

private:
    bool ready_ = false;
};

// The body as the server is sent it: escaped for a server that reads body markup.
std::string notification_body_for_server(std::string_view body, bool server_reads_markup);

}  // namespace dravin
