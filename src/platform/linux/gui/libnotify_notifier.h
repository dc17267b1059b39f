#pragma once
// System notifications through libnotify (the desktop's notification service on D-Bus).

#include "platform/notifier.h"

#include <string>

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

}  // namespace dravin
