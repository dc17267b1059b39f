#pragma once

#include <string_view>

namespace dravin {

// System notifications. Call from the main thread.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void show(std::string_view title, std::string_view body) = 0;
};

}  // namespace dravin
