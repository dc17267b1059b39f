#pragma once
// The running desktop application: its windows, the default window icon and the way out.

#include "platform/icon_image.h"

#include <string_view>

namespace dravin {

class MainWindow;

class Application {
public:
    virtual ~Application() = default;
    // The window with this label; null when it does not exist (not made, or destroyed).
    // Call from the main thread.
    virtual MainWindow* find_window(std::string_view label) = 0;
    // The icon of the program's windows; null when there is none.
    virtual const IconImage* default_window_icon() = 0;
    // Ends the event loop; the process then exits with `code`. Call from the main thread.
    virtual void exit(int code) = 0;
};

}  // namespace dravin
